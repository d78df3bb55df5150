// Extraction benchmark driver, timed from outside by the run script.
//   zip_bench extract ARCHIVE FOLDER   ExtractAll, as the launcher runs it (no callback)
//   zip_bench limit ARCHIVE FOLDER     the same data through bare zlib inflate + CRC + write,
//                                      large reads and cache-sized output pieces (64 KiB,
//                                      LP_BENCH_OUT_CHUNK=bytes to try others): the bound
//   zip_bench libdeflate ARCHIVE FOLDER  each entry read whole, inflated and checked in memory
//                                      with libdeflate and written in one piece: the lower bound
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extract_all.h"
#include "extract/zip_reader.h"

namespace {

// Compressed data are read in large pieces; the output piece stays small enough for inflate, the
// CRC and the copy into the page cache to share the processor's cache.
constexpr size_t kChunk = 1 << 20;
size_t g_outChunk = 64 * 1024;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void MakeParents(const std::string& path, std::string& known) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = path.substr(0, slash);
  if (parent == known) return;
  for (size_t pos = parent.find('/', 1); pos != std::string::npos; pos = parent.find('/', pos + 1))
    mkdir(parent.substr(0, pos).c_str(), 0777);
  mkdir(parent.c_str(), 0777);
  known = parent;
}

// Walks the archive's entries: folders are made, and `file(in, info, path, at)` is called for each
// file with the offset of its data in the package (`in`). 0 when every call returned true.
template <typename File>
int EachFile(const std::string& archive, const std::string& folder, File file) {
  ZipReader reader;
  reader.OpenArchive(archive);
  const int in = open(archive.c_str(), O_RDONLY);
  std::string known;
  ZipEntryInfo info;
  for (uint16_t i = 0; i < reader.GetEntryCount(); ++i) {
    reader.GetEntryInfo(info, i);
    const std::string path = folder + "/" + info.m_szFileName;
    if (info.IsFolderEntry()) {
      mkdir(path.c_str(), 0777);
      continue;
    }
    uint8_t header[30];
    off_t at = static_cast<off_t>(reader.GetArchiveStartOffset() + info.m_uOffset);
    if (pread(in, header, 30, at) != 30) return 1;
    at += 30 + Le16(header + 26) + Le16(header + 28);
    MakeParents(path, known);
    if (!file(in, info, path, at)) return 1;
  }
  close(in);
  return 0;
}

int Limit(const std::string& archive, const std::string& folder) {
  std::vector<uint8_t> input(kChunk), output(g_outChunk);
  return EachFile(
      archive, folder, [&](int in, const ZipEntryInfo& info, const std::string& path, off_t at) {
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        uint32_t crc = 0;
        size_t left = info.m_uComprSize;
        z_stream zs{};
        if (info.m_uMethod == 8) inflateInit2(&zs, -MAX_WBITS);
        while (left > 0) {
          const size_t n = left < kChunk ? left : kChunk;
          if (pread(in, input.data(), n, at) != static_cast<ssize_t>(n)) return false;
          at += static_cast<off_t>(n);
          left -= n;
          if (info.m_uMethod == 0) {
            crc = static_cast<uint32_t>(crc32(crc, input.data(), static_cast<uInt>(n)));
            if (write(out, input.data(), n) != static_cast<ssize_t>(n)) return false;
            continue;
          }
          zs.next_in = input.data();
          zs.avail_in = static_cast<uInt>(n);
          do {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(g_outChunk);
            // A whole entry in one call spares inflate its window.
            const int r = inflate(
                &zs, left == 0 && info.m_uUncomprSize <= g_outChunk ? Z_FINISH : Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) return false;
            const size_t got = g_outChunk - zs.avail_out;
            crc = static_cast<uint32_t>(crc32(crc, output.data(), static_cast<uInt>(got)));
            if (write(out, output.data(), got) != static_cast<ssize_t>(got)) return false;
          } while (zs.avail_out == 0);
        }
        if (info.m_uMethod == 8) inflateEnd(&zs);
        close(out);
        if (crc != info.m_uCrc32) {
          std::fprintf(stderr, "crc mismatch in %s\n", path.c_str());
          return false;
        }
        return true;
      });
}

int LibdeflateLimit(const std::string& archive, const std::string& folder) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<uint8_t> input, output;
  const int result = EachFile(
      archive, folder, [&](int in, const ZipEntryInfo& info, const std::string& path, off_t at) {
        if (input.size() < info.m_uComprSize) input.resize(info.m_uComprSize);
        if (pread(in, input.data(), info.m_uComprSize, at) !=
            static_cast<ssize_t>(info.m_uComprSize))
          return false;
        const uint8_t* data = input.data();
        if (info.m_uMethod == 8) {
          if (output.size() < info.m_uUncomprSize) output.resize(info.m_uUncomprSize);
          if (libdeflate_deflate_decompress(decompressor, input.data(), info.m_uComprSize,
                                            output.data(), info.m_uUncomprSize,
                                            nullptr) != LIBDEFLATE_SUCCESS)
            return false;
          data = output.data();
        }
        if (libdeflate_crc32(0, data, info.m_uUncomprSize) != info.m_uCrc32) return false;
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const bool written =
            write(out, data, info.m_uUncomprSize) == static_cast<ssize_t>(info.m_uUncomprSize);
        close(out);
        return written;
      });
  libdeflate_free_decompressor(decompressor);
  return result;
}

int Extract(const std::string& archive, const std::string& folder) {
  ZipReader reader;
  reader.OpenArchive(archive);
  ZipEntryInfo info;
  ExtractAll(reader, info, folder, 0, "", nullptr, nullptr, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zip_bench extract|limit|libdeflate ARCHIVE FOLDER\n");
    return 2;
  }
  if (const char* out = std::getenv("LP_BENCH_OUT_CHUNK"))
    g_outChunk = std::strtoul(out, nullptr, 10);
  try {
    if (std::strcmp(argv[1], "extract") == 0) return Extract(argv[2], argv[3]);
    if (std::strcmp(argv[1], "limit") == 0) return Limit(argv[2], argv[3]);
    if (std::strcmp(argv[1], "libdeflate") == 0) return LibdeflateLimit(argv[2], argv[3]);
  } catch (const CException& e) {
    std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
    return 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
