// The least work a silent run can do with an archive, timed against the launcher by bench/app/run:
//   run_baseline ARCHIVE BASE_FOLDER [PASSWORD] [--run PROGRAM]
// Walks the central directory of the ZIP archive at the end of ARCHIVE (a package or a bare .zip),
// extracts every entry into a fresh folder below BASE_FOLDER (traditional decryption when
// PASSWORD is given and the entry is encrypted, raw inflate, CRC check, plain writes), optionally
// starts PROGRAM from that folder and waits for it, then deletes everything it wrote.
// No attributes, no times, no progress: whatever the launcher does beyond this is its overhead.
// To find where such overhead goes, switches add one way of working the launcher has at a time:
//   --pread    input through positioned ReadFile calls that save and restore the file pointer
//              (256 KiB pieces; stored data in 64 KiB pieces), output in 64 KiB pieces
//   --stamp    each file reopened for its time, then its attributes set
//   --sweep    deletion by enumerating the folder, each file's attributes read and reset first
// and one switch that lowers the limit itself:
//   --libdeflate  each entry decrypted, inflated and checked whole in memory with libdeflate
//                 (its in-memory floor), then written in one piece
// Exit code 0 when every entry came out with the right CRC, 1 otherwise, 2 for bad usage.
#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

size_t g_outChunk = 256 * 1024;
size_t g_inChunk = 1 << 20;
size_t g_storedChunk = 1 << 20;
bool g_pread = false, g_stamp = false, g_sweep = false, g_libdeflate = false;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// Traditional PKWARE decryption, keyed by the password bytes.
class Keys {
 public:
  explicit Keys(const std::string& password) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      m_table[i] = c;
    }
    for (char c : password) Update(static_cast<uint8_t>(c));
  }
  void Decrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const uint32_t t = (m_k2 | 2u) & 0xFFFFu;
      data[i] = static_cast<uint8_t>(data[i] ^ ((t * (t ^ 1u)) >> 8));
      Update(data[i]);
    }
  }

 private:
  uint32_t Crc(uint32_t crc, uint8_t b) const { return m_table[(crc ^ b) & 0xFFu] ^ (crc >> 8); }
  void Update(uint8_t plain) {
    m_k0 = Crc(m_k0, plain);
    m_k1 = (m_k1 + (m_k0 & 0xFFu)) * 134775813u + 1u;
    m_k2 = Crc(m_k2, static_cast<uint8_t>(m_k1 >> 24));
  }
  uint32_t m_table[256];
  uint32_t m_k0 = 0x12345678u, m_k1 = 0x23456789u, m_k2 = 0x34567890u;
};

struct Entry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0, packed = 0, size = 0, local = 0;
};

class Mapping {
 public:
  explicit Mapping(const std::wstring& path) {
    m_file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    GetFileSizeEx(m_file, &size);
    m_size = static_cast<size_t>(size.QuadPart);
    m_map = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (m_map) m_data = static_cast<const uint8_t*>(MapViewOfFile(m_map, FILE_MAP_READ, 0, 0, 0));
  }
  ~Mapping() {
    if (m_data) UnmapViewOfFile(m_data);
    if (m_map) CloseHandle(m_map);
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  // The data at `offset`, through the file rather than the mapping when --pread asks for it.
  const uint8_t* Get(size_t offset, size_t n, std::vector<uint8_t>& buffer) {
    if (!g_pread) return m_data + offset;
    LARGE_INTEGER zero{}, saved{};
    SetFilePointerEx(m_file, zero, &saved, FILE_CURRENT);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    DWORD got = 0;
    ReadFile(m_file, buffer.data(), static_cast<DWORD>(n), &got, &at);
    SetFilePointerEx(m_file, saved, nullptr, FILE_BEGIN);
    return buffer.data();
  }

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
  HANDLE m_map = nullptr;
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// The entries from the central directory; `shift` is where the archive starts in the file (the
// offsets inside it count from there when it follows a launcher image).
bool ReadDirectory(const Mapping& file, std::vector<Entry>& entries, size_t& shift) {
  const uint8_t* d = file.Data();
  const size_t n = file.Size();
  if (n < 22) return false;
  size_t end = n - 22;
  const size_t stop = n > 22 + 65535 ? n - 22 - 65535 : 0;
  for (;; --end) {
    if (Le32(d + end) == 0x06054B50u) break;
    if (end == stop) return false;
  }
  const uint32_t cdSize = Le32(d + end + 12), cdOffset = Le32(d + end + 16);
  if (cdSize > end) return false;
  const size_t cdStart = end - cdSize;
  if (cdStart < cdOffset) return false;
  shift = cdStart - cdOffset;
  for (size_t at = cdStart; at + 46 <= end && Le32(d + at) == 0x02014B50u;) {
    Entry e;
    e.flags = Le16(d + at + 8);
    e.method = Le16(d + at + 10);
    e.crc = Le32(d + at + 16);
    e.packed = Le32(d + at + 20);
    e.size = Le32(d + at + 24);
    const size_t nameLength = Le16(d + at + 28);
    const size_t extra = Le16(d + at + 30), comment = Le16(d + at + 32);
    e.local = Le32(d + at + 42);
    e.name.assign(reinterpret_cast<const char*>(d + at + 46), nameLength);
    entries.push_back(std::move(e));
    at += 46 + nameLength + extra + comment;
  }
  return true;
}

class Output {
 public:
  explicit Output(const std::wstring& path) {
    m_file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~Output() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  bool Ok() const { return m_file != INVALID_HANDLE_VALUE; }
  bool Write(const uint8_t* data, size_t size) {
    DWORD written = 0;
    return WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  }

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The data of one entry decrypted, inflated and checked in memory with libdeflate, then written.
bool WholeEntry(const uint8_t* data, size_t size, Keys* keys, const Entry& e, Output& output) {
  static std::vector<uint8_t> plain, inflated;
  static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (keys) {
    plain.assign(data, data + size);
    keys->Decrypt(plain.data(), size);
    data = plain.data();
  }
  const uint8_t* result = data;
  size_t produced = size;
  if (e.method == 8) {
    if (inflated.size() < e.size) inflated.resize(e.size);
    if (libdeflate_deflate_decompress(decompressor, data, size, inflated.data(), e.size,
                                      &produced) != LIBDEFLATE_SUCCESS)
      return false;
    result = inflated.data();
  }
  if (produced != e.size || libdeflate_crc32(0, result, produced) != e.crc) return false;
  return produced == 0 || output.Write(result, produced);
}

// Extracts one entry; false on any failure (bad header, wrong password, bad data, bad CRC).
bool ExtractEntry(Mapping& file, size_t shift, const Entry& e, const std::string* password,
                  const std::wstring& path, std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  const uint8_t* d = file.Data();
  const size_t local = shift + e.local;
  if (local + 30 > file.Size() || Le32(d + local) != 0x04034B50u) return false;
  size_t at = local + 30 + Le16(d + local + 26) + Le16(d + local + 28);
  size_t left = e.packed;
  if (at + left > file.Size()) return false;

  std::unique_ptr<Keys> keys;
  if (e.flags & 1u) {
    if (!password || left < 12) return false;
    keys.reset(new Keys(*password));
    uint8_t header[12];
    std::memcpy(header, d + at, 12);
    keys->Decrypt(header, 12);
    const uint8_t check = (e.flags & 8u) ? 0 : static_cast<uint8_t>(e.crc >> 24);
    if (!(e.flags & 8u) && header[11] != check) return false;
    at += 12;
    left -= 12;
  }
  if (e.method != 0 && e.method != 8) return false;

  Output output(path);
  if (!output.Ok()) return false;
  if (g_libdeflate) return WholeEntry(file.Data() + at, left, keys.get(), e, output);
  z_stream z{};
  if (e.method == 8 && inflateInit2(&z, -15) != Z_OK) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  bool ok = true;
  int status = Z_OK;
  const size_t chunk = e.method == 0 ? g_storedChunk : g_inChunk;
  while (ok && (left > 0 || (e.method == 8 && status != Z_STREAM_END))) {
    const size_t piece = left < chunk ? left : chunk;
    const uint8_t* source = file.Get(at, piece, in);
    if (keys) {
      if (source != in.data()) std::memcpy(in.data(), source, piece);
      keys->Decrypt(in.data(), piece);
      source = in.data();
    }
    at += piece;
    left -= piece;
    if (e.method == 0) {
      crc = crc32(crc, source, static_cast<uInt>(piece));
      ok = output.Write(source, piece);
      continue;
    }
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(piece);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        ok = false;
        break;
      }
      const size_t produced = out.size() - z.avail_out;
      crc = crc32(crc, out.data(), static_cast<uInt>(produced));
      if (produced > 0 && !output.Write(out.data(), produced)) ok = false;
      if (status == Z_BUF_ERROR && left == 0) ok = false;  // the data end before the stream
    } while (ok && status != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  }
  if (e.method == 8) inflateEnd(&z);
  return ok && crc == e.crc;
}

void Stamp(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(h, nullptr, &now, &now);
    CloseHandle(h);
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
}

// Deletes the folder's contents by enumeration, as a general-purpose clean-up must.
void Sweep(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Sweep(path);
      RemoveDirectoryW(path.c_str());
    } else {
      GetFileAttributesW(path.c_str());
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

bool RunProgram(const std::wstring& folder, const std::wstring& program) {
  std::wstring path = folder + L"\\" + program;
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string program;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc)
      program = argv[++i];
    else if (std::strcmp(argv[i], "--pread") == 0)
      g_pread = true;
    else if (std::strcmp(argv[i], "--stamp") == 0)
      g_stamp = true;
    else if (std::strcmp(argv[i], "--sweep") == 0)
      g_sweep = true;
    else if (std::strcmp(argv[i], "--libdeflate") == 0)
      g_libdeflate = true;
    else
      positional.push_back(argv[i]);
  }
  if (positional.size() < 2 || positional.size() > 3) {
    std::fprintf(stderr,
                 "usage: run_baseline ARCHIVE BASE_FOLDER [PASSWORD] [--run PROGRAM] [--pread] "
                 "[--stamp] [--sweep] [--libdeflate]\n");
    return 2;
  }
  const std::string* password = positional.size() == 3 ? &positional[2] : nullptr;

  Mapping file(Wide(positional[0]));
  std::vector<Entry> entries;
  size_t shift = 0;
  if (!file.Data() || !ReadDirectory(file, entries, shift)) {
    std::fprintf(stderr, "run_baseline: %s: no readable ZIP archive\n", positional[0].c_str());
    return 1;
  }

  std::wstring root = Wide(positional[1]);
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  root += L"\\baseline-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(root.c_str(), nullptr)) {
    std::fprintf(stderr, "run_baseline: cannot create the extraction folder\n");
    return 1;
  }

  if (g_pread) {
    g_inChunk = 256 * 1024;
    g_storedChunk = g_outChunk = 64 * 1024;
  }
  std::vector<uint8_t> in(g_inChunk), out(g_outChunk);
  std::set<std::wstring> folders;  // relative, '\\'-separated; made once each
  std::vector<std::wstring> files;
  size_t failed = 0;
  for (const Entry& e : entries) {
    std::wstring name = Wide(e.name);
    for (wchar_t& c : name)
      if (c == L'/') c = L'\\';
    const bool isFolder = !name.empty() && name.back() == L'\\';
    if (isFolder) name.pop_back();
    // Parent folders first (entries need not list them).
    for (size_t slash = name.find(L'\\'); slash != std::wstring::npos;
         slash = name.find(L'\\', slash + 1)) {
      std::wstring parent = name.substr(0, slash);
      if (folders.insert(parent).second) CreateDirectoryW((root + L"\\" + parent).c_str(), nullptr);
    }
    if (isFolder) {
      if (folders.insert(name).second) CreateDirectoryW((root + L"\\" + name).c_str(), nullptr);
      continue;
    }
    const std::wstring path = root + L"\\" + name;
    if (!ExtractEntry(file, shift, e, password, path, in, out)) ++failed;
    if (g_stamp) Stamp(path);
    files.push_back(path);
  }

  if (!program.empty() && !RunProgram(root, Wide(program))) {
    std::fprintf(stderr, "run_baseline: cannot start %s\n", program.c_str());
    ++failed;
  }

  if (g_sweep) {
    Sweep(root);
  } else {
    for (const std::wstring& path : files) DeleteFileW(path.c_str());
    // Deepest first: reverse order of the sorted relative names puts children before parents.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
      RemoveDirectoryW((root + L"\\" + *it).c_str());
  }
  RemoveDirectoryW(root.c_str());

  if (failed > 0) {
    std::fprintf(stderr, "run_baseline: %zu of %zu entries failed\n", failed, entries.size());
    return 1;
  }
  return 0;
}
