// Solid archives: what the packer's writer makes, the shared reader extracts and tests exactly,
// and every kind of damage is reported against the file it hits, with that file removed.
#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY  // the frame header of a stream made here
#include <zstd.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

#include "bytes/byte_order.h"
#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "pack/output_file.h"
#include "pack/solid_writer.h"
#include "pack/source_tree.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/test_support.h"
#include "zipformat/address_filter.h"
#include "zipformat/branch_filter.h"
#include "zipformat/solid_format.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

std::vector<uint8_t> Bytes(size_t size, uint32_t seed, bool compressible) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = compressible ? static_cast<uint8_t>("solid packs "[rng() % 12])
                            : static_cast<uint8_t>(rng());
  return bytes;
}

// Something like x86 code: calls and jumps to a few targets among other bytes.
std::vector<uint8_t> Code(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size;) {
    if (rng() % 4 == 0 && i + 5 <= size) {
      bytes[i] = rng() % 2 ? 0xE8 : 0xE9;
      const uint32_t target = (rng() % 16) * 4096;
      const uint32_t rel = target - static_cast<uint32_t>(i + 5);
      for (int k = 0; k < 4; ++k) bytes[i + 1 + k] = static_cast<uint8_t>(rel >> (8 * k));
      i += 5;
    } else {
      bytes[i++] = static_cast<uint8_t>(rng() % 64);
    }
  }
  return bytes;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t v) {
  for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A PE program's first bytes for the machine, enough for the packer's check, then `code`; a
// 64-bit one linked at `base` when it is not 0.
std::vector<uint8_t> Program(uint16_t machine, const std::vector<uint8_t>& code,
                             uint64_t base = 0) {
  std::vector<uint8_t> image(1024 + code.size(), 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x80;
  image[0x80] = 'P';
  image[0x81] = 'E';
  image[0x84] = static_cast<uint8_t>(machine);
  image[0x85] = static_cast<uint8_t>(machine >> 8);
  image[0x98] = 0x0B;  // the optional header's magic: PE32 or PE32+
  image[0x99] = machine == 0x8664 ? 2 : 1;
  // One code section, the bytes after the headers.
  image[0x86] = 1;     // sections
  image[0x94] = 0xF0;  // the optional header's size: the section table at 0x188
  Put32(image, 0x188 + 16, static_cast<uint32_t>(code.size()));
  Put32(image, 0x188 + 20, 1024);
  Put32(image, 0x188 + 36, 0x60000020);
  std::copy(code.begin(), code.end(), image.begin() + 1024);
  if (base != 0) {
    Put64(image, 0x98 + 24, base);
    Put32(image, 0x98 + 56, static_cast<uint32_t>(image.size() + 0x1000));  // SizeOfImage
  }
  return image;
}

// Data as in a 64-bit program's data and debugging information: eight-byte addresses in
// [base, base + size) among other bytes, often back to back or a few bytes apart.
std::vector<uint8_t> Addresses(size_t size, uint64_t base, uint32_t imageSize, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size;) {
    if (rng() % 3 == 0 && i + 8 <= size) {
      Put64(bytes, i, base + rng() % imageSize);
      i += 8;
    } else {
      bytes[i++] = static_cast<uint8_t>(rng() % 5 == 0 ? rng() : rng() % 4);
    }
  }
  return bytes;
}

struct TreeFile {
  std::string name;  // '/' separators
  std::vector<uint8_t> content;
  uint32_t attributes = 0;
};

std::string OsPath(const std::string& root, std::string name) {
  std::replace(name.begin(), name.end(), '/', platform::kPathSeparator);
  return root + platform::kPathSeparator + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

void MakeTree(const std::string& root, const std::vector<TreeFile>& files,
              const std::vector<std::string>& folders) {
  ASSERT_TRUE(platform::CreateFolderChain(root));
  for (const std::string& folder : folders)
    ASSERT_TRUE(platform::CreateFolderChain(OsPath(root, folder)));
  const auto date = static_cast<uint16_t>((44 << 9) | (6 << 5) | 15);  // 2024-06-15
  unsigned n = 0;
  for (const TreeFile& f : files) {
    // From 13:37:00 on, two seconds apart: a valid DOS time for every file.
    const unsigned minutes = 13 * 60 + 37 + n / 30;
    const auto time = static_cast<uint16_t>((minutes / 60) << 11 | (minutes % 60) << 5 | n % 30);
    ++n;
    const std::string path = OsPath(root, f.name);
    ASSERT_TRUE(
        platform::CreateFolderChain(path.substr(0, path.find_last_of(platform::kPathSeparator))));
    platform::File file;
    ASSERT_TRUE(file.Create(path)) << path;
    file.Write(f.content.data(), f.content.size());
    file.Close();
    ASSERT_TRUE(platform::SetDosTime(path, date, time));
    if (f.attributes) {
      ASSERT_TRUE(platform::SetAttributes(path, f.attributes));
    }
  }
}

void Walk(const std::string& folder, const std::string& prefix,
          std::map<std::string, std::pair<std::string, bool>>& out) {
  for (const platform::FolderItem& item : platform::ListFolder(folder)) {
    const std::string path = folder + platform::kPathSeparator + item.name;
    out[prefix + item.name] = {path, item.isFolder};
    if (item.isFolder) Walk(path, prefix + item.name + "/", out);
  }
}

// Both trees hold the same names, bytes, times and read-only/hidden attributes.
void ExpectSameTree(const std::string& expected, const std::string& actual) {
  std::map<std::string, std::pair<std::string, bool>> a, b;
  Walk(expected, "", a);
  Walk(actual, "", b);
  std::set<std::string> namesA, namesB;
  for (auto& entry : a) namesA.insert(entry.first);
  for (auto& entry : b) namesB.insert(entry.first);
  ASSERT_EQ(namesA, namesB);
  for (auto& [name, item] : a) {
    const std::string& other = b[name].first;
    ASSERT_EQ(item.second, b[name].second) << name;
    if (item.second) continue;
    EXPECT_EQ(ReadFile(item.first), ReadFile(other)) << name;
    EXPECT_EQ(platform::GetModifiedTime(item.first), platform::GetModifiedTime(other)) << name;
    const uint32_t kept = platform::kAttrReadOnly | platform::kAttrHidden;
    EXPECT_EQ(platform::GetAttributes(item.first) & kept, platform::GetAttributes(other) & kept)
        << name;
  }
}

// Some bytes before the archive, as a launcher's image and header come before it in a package.
const std::vector<uint8_t> kLead(777, 0x5A);

struct Built {
  std::vector<uint8_t> bytes;  // lead + archive
  pack::SolidSummary summary;
};

Built BuildSolid(const TempDir& dir, const std::string& root, unsigned windowLog = 27,
                 int level = 3, unsigned lanes = 1) {
  const std::string path = dir / "archive.bin";
  Built built;
  {
    pack::OutputFile out(path);
    out.Write(kLead.data(), kLead.size());
    pack::SolidOptions options;
    options.level = level;
    options.windowLog = windowLog;
    options.branchFilter = true;
    options.lanes = lanes;
    built.summary = pack::WriteSolidArchive(out, pack::ScanSourceTree(root), options);
    out.Commit();
  }
  built.bytes = ReadBytes(path);
  return built;
}

// Progress as the dialog sees it: pieces in order, and a stop at a chosen piece.
class Pieces : public ExtractionCallback {
 public:
  explicit Pieces(int* cancel = nullptr, size_t stopAt = 0) : m_cancel(cancel), m_stopAt(stopAt) {}
  bool OnProgress(uint32_t count) override {
    sizes.push_back(count);
    if (m_stopAt != 0 && sizes.size() == m_stopAt) {
      *m_cancel = 1;
      return false;
    }
    return true;
  }
  std::vector<uint32_t> sizes;

 private:
  int* m_cancel;
  size_t m_stopAt;
};

ExtractReport ExtractBytes(const std::vector<uint8_t>& bytes, const std::string& folder,
                           ExtractionCallback* callback = nullptr, const int* cancel = nullptr) {
  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(bytes));
  EXPECT_NE(reader.GetSolidTrailer(), nullptr);
  EXPECT_TRUE(platform::CreateFolderChain(folder));
  ZipEntryInfo info;
  return ExtractAll(reader, info, folder, 0, "", callback, nullptr, cancel);
}

// The trailer at the archive's end, and where its fields and the stream lie.
struct Layout {
  zipformat::SolidTrailer trailer;
  size_t trailerAt = 0;  // of the trailer's first byte
  size_t streamAt = 0;
  size_t indexAt = 0;
};

Layout Locate(const std::vector<uint8_t>& bytes) {
  Layout l;
  l.trailerAt = bytes.size() - zipformat::kSolidTrailerSize;
  bytes::ByteReader in(bytes.data() + l.trailerAt, zipformat::kSolidTrailerSize);
  EXPECT_TRUE(zipformat::ReadSolidTrailer(in, l.trailer));
  const size_t end = l.trailerAt - zipformat::kEndRecordSize;
  l.streamAt = end - static_cast<size_t>(l.trailer.streamSize);
  l.indexAt = l.streamAt - l.trailer.indexSize;
  return l;
}

// The offset of the index record named `name`.
size_t RecordOf(const std::vector<uint8_t>& bytes, const Layout& l, const std::string& name) {
  size_t at = l.indexAt;
  while (at < l.streamAt) {
    const uint16_t nameLength = bytes::Le16(bytes.data() + at + 28);
    const uint16_t extra = bytes::Le16(bytes.data() + at + 30);
    if (std::string(bytes.begin() + static_cast<long>(at) + 46,
                    bytes.begin() + static_cast<long>(at) + 46 + nameLength) == name)
      return at;
    at += 46 + nameLength + extra;
  }
  ADD_FAILURE() << "no record " << name;
  return at;
}

// The archive with its stream replaced by `stream`.
std::vector<uint8_t> WithStream(const std::vector<uint8_t>& bytes, const Layout& l,
                                const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<long>(l.streamAt));
  out.insert(out.end(), stream.begin(), stream.end());
  out.insert(out.end(), bytes.begin() + static_cast<long>(l.trailerAt) - zipformat::kEndRecordSize,
             bytes.end());
  Put64(out, out.size() - zipformat::kSolidTrailerSize + 16, stream.size());
  return out;
}

// `size` zeros as a frame with its checksum that does not state its length, made with the window
// 2^windowLog.
std::vector<uint8_t> ZerosFrame(uint64_t size, int windowLog) {
  std::vector<uint8_t> data(static_cast<size_t>(size), 0);
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::vector<uint8_t> stream(ZSTD_compressBound(data.size()) + 64);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer out{stream.data(), stream.size(), 0};
  ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue);
  EXPECT_EQ(ZSTD_compressStream2(c, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(c);
  stream.resize(out.pos);
  return stream;
}

std::vector<uint8_t> Stream(const std::vector<uint8_t>& bytes, const Layout& l) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(l.streamAt),
                              bytes.begin() + static_cast<long>(l.streamAt + l.trailer.streamSize));
}

}  // namespace

TEST(BranchFilter, DecodesWhatItEncodesHoweverTheDataAreCut) {
  std::vector<uint8_t> code = Code(300000, 1);
  // Operands near the end, and out-of-range ones that stay as they are.
  code.insert(code.end(), {0x90, 0xE8, 0x00, 0x00, 0x00, 0x7F, 0xE9, 0x01, 0x02});
  std::vector<uint8_t> encoded = code;
  ASSERT_EQ(zipformat::BranchEncode(encoded.data(), encoded.size(), 0, true), encoded.size());
  EXPECT_NE(encoded, code);
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> decoded = encoded;
    size_t at = 0;
    while (at < decoded.size()) {
      const size_t n = std::min<size_t>(decoded.size() - at, 1 + rng() % 3000);
      const bool last = at + n == decoded.size();
      at += zipformat::BranchDecode(decoded.data() + at, n, at, last);
    }
    ASSERT_EQ(decoded, code) << "round " << round;
  }
}

TEST(BranchFilter, CallsToOneTargetBecomeTheSameBytes) {
  std::vector<uint8_t> code(40, 0x90);
  for (size_t at : {0u, 10u, 25u}) {
    code[at] = 0xE8;
    Put32(code, at + 1, 0x1000 - static_cast<uint32_t>(at + 5));
  }
  zipformat::BranchEncode(code.data(), code.size(), 0, true);
  EXPECT_TRUE(std::equal(code.begin(), code.begin() + 5, code.begin() + 10));
  EXPECT_TRUE(std::equal(code.begin(), code.begin() + 5, code.begin() + 25));
}

constexpr uint64_t kBase = 0x1FA090000;  // as a linker places a 64-bit DLL
constexpr uint32_t kImageSize = 0x300000;

// Converts `data` in pieces of random sizes, as the reader's buffers cut it.
std::vector<uint8_t> ConvertInPieces(std::vector<uint8_t> data,
                                     const zipformat::AddressImage& image, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t at = 0;
  while (at < data.size()) {
    const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 3000);
    at += zipformat::AddressConvert(data.data() + at, n, image, at + n == data.size());
  }
  return data;
}

// Data the packer lets through the filter: no home's high half in them anywhere.
void ClearHomes(std::vector<uint8_t>& data) {
  const uint8_t first = static_cast<uint8_t>(zipformat::kAddressHomeHigh);
  for (size_t i = 0; i + 4 <= data.size(); ++i)
    if (bytes::Le32(data.data() + i) == zipformat::kAddressHomeHigh) data[i] = first ^ 1;
}

TEST(AddressFilter, DecodesWhatItEncodesHoweverTheDataAreCut) {
  const zipformat::AddressImage image{kBase, kImageSize};
  ASSERT_TRUE(zipformat::AddressFilterUsable(image));
  // Addresses among other bytes, the values at the image's edges, and (the hard part) data made
  // of the bytes that addresses and their home forms are made of, with addresses written over
  // each other at any offset, so that a conversion's new bytes sit next to every kind of
  // neighbour.
  std::vector<std::vector<uint8_t>> inputs = {Addresses(200000, kBase, kImageSize, 1)};
  std::vector<uint8_t> edges;
  for (uint64_t v : {kBase - 1, kBase, kBase + kImageSize - 1, kBase + kImageSize})
    for (int k = 0; k < 8; ++k) edges.push_back(static_cast<uint8_t>(v >> (8 * k)));
  inputs.push_back(edges);
  std::mt19937 rng(3);
  // The bytes of the image's addresses and of the home.
  const uint8_t alphabet[] = {0x00, 0x01, 0x09, 0xFA, 0x6B, 0x0F, 0x1E, 0x17, 0x80, 0xC1};
  for (int round = 0; round < 4; ++round) {
    std::vector<uint8_t> mixed(100000);
    for (uint8_t& b : mixed) b = alphabet[rng() % sizeof alphabet];
    for (int k = 0; k < 3000; ++k)
      Put64(mixed, rng() % (mixed.size() - 8), kBase + rng() % kImageSize);
    ClearHomes(mixed);
    inputs.push_back(mixed);
  }
  uint32_t seed = 10;
  for (const std::vector<uint8_t>& input : inputs) {
    ASSERT_FALSE(zipformat::AddressHomeIn(input.data(), input.size()));
    std::vector<uint8_t> encoded = input;
    ASSERT_EQ(zipformat::AddressConvert(encoded.data(), encoded.size(), image, true),
              encoded.size());
    EXPECT_NE(encoded, input);
    for (int round = 0; round < 5; ++round)
      ASSERT_EQ(ConvertInPieces(encoded, image, ++seed), input) << "seed " << seed;
  }
  // The home's high half, which the packer looks for first, at the start, the end and between.
  std::vector<uint8_t> home(4);
  Put32(home, 0, zipformat::kAddressHomeHigh);
  for (size_t at : {0u, 1u, 4093u, 4096u}) {
    std::vector<uint8_t> data(4100, 0x6B);
    EXPECT_FALSE(zipformat::AddressHomeIn(data.data(), data.size()));
    std::copy(home.begin(), home.end(), data.begin() + static_cast<long>(at));
    EXPECT_TRUE(zipformat::AddressHomeIn(data.data(), data.size())) << at;
  }
}

TEST(AddressFilter, BuildsAtDifferentBasesBecomeTheSameBytes) {
  const std::vector<uint8_t> at1 = Addresses(5000, kBase, kImageSize, 4);
  std::vector<uint8_t> at2 = at1;
  for (size_t i = 0; i + 8 <= at2.size(); ++i)
    if (bytes::Le64(at2.data() + i) - kBase < kImageSize) {
      Put64(at2, i, bytes::Le64(at2.data() + i) - kBase + 0x180000000);
      i += 7;
    }
  std::vector<uint8_t> a = at1, b = at2;
  zipformat::AddressConvert(a.data(), a.size(), {kBase, kImageSize}, true);
  zipformat::AddressConvert(b.data(), b.size(), {0x180000000, kImageSize}, true);
  EXPECT_NE(at1, at2);
  EXPECT_EQ(a, b);
}

TEST(AddressFilter, TakesOnlyImagesItCanUndo) {
  struct Case {
    const char* what;
    uint64_t base;
    uint32_t size;
    bool usable;
  };
  const uint64_t homeHigh = uint64_t{zipformat::kAddressHomeHigh} << 32;
  for (const Case& c : {
           Case{"a DLL's base", 0x180000000, 0x200000, true},
           Case{"a program's base", 0x140000000, 0x1000, true},
           Case{"an image of no size", 0x180000000, 0, false},
           Case{"an image below 4 GiB", 0x10000000, 0x200000, true},
           Case{"an image larger than 2 GiB", 0x100000000, 0x80000001, false},
           Case{"an image at home", homeHigh, 0x200000, false},
           Case{"an image crossing a 4 GiB line", 0x1FFFF0000, 0x20000, false},
           Case{"an image ending at one", 0x1FFFF0000, 0x10000, true},
           // A home form's first byte or the home's, next to these bytes, could look like the
           // high half of an address.
           Case{"a high half with a byte of 0x80 or more", 0x7FFF00000000, 0x1000, false},
           Case{"a high half holding the home's first byte", 0x6B0000000000, 0x1000, false},
       }) {
    EXPECT_EQ(zipformat::AddressFilterUsable({c.base, c.size}), c.usable) << c.what;
  }
}

struct RoundTripCase {
  const char* what;
  std::vector<TreeFile> files;
  std::vector<std::string> folders;
  unsigned windowLog = 27;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  cases.push_back({"no files, one empty folder", {}, {"empty"}});
  cases.push_back({"one file", {{"app.exe", Bytes(5000, 1, true)}}, {}});
  cases.push_back({"empty files and folders",
                   {{"a/empty.txt", {}}, {"b/c/empty2", {}}, {"app.exe", Bytes(10, 2, false)}},
                   {"d/e"}});
  // The window is 1 MiB here: the file is three times larger, and repeats itself from afar.
  std::vector<uint8_t> big = Bytes(1 << 20, 3, false);
  big.insert(big.end(), big.begin(), big.end());
  std::vector<uint8_t> tail = Bytes((1 << 20) + 17, 4, true);
  big.insert(big.end(), tail.begin(), tail.end());
  cases.push_back(
      {"a file larger than the window", {{"big.bin", big}, {"z.txt", Bytes(9, 5, true)}}, {}, 20});
  cases.push_back({"names in several scripts",
                   {{u8"d\u00e9j\u00e0/\u00fcber.txt", Bytes(10, 6, true)},
                    {u8"\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", Bytes(20, 7, true)},
                    {u8"\u041f\u0440\u0438\u0432\u0435\u0442.txt", Bytes(30, 8, true)},
                    {u8"\u03b1\u03b2\u03b3/\U0001F600.bin", Bytes(40, 9, false)}},
                   {}});
  std::vector<TreeFile> attributes = {{"ro.txt", Bytes(50, 10, true), platform::kAttrReadOnly},
                                      {"plain.txt", Bytes(60, 11, true)}};
#ifdef _WIN32
  attributes.push_back({"hidden.txt", Bytes(70, 12, true), platform::kAttrHidden});
#endif
  cases.push_back({"read-only and hidden attributes, times", attributes, {}});
  cases.push_back({"x86 and x64 programs through the branch filter",
                   {{"app.exe", Program(0x8664, Code(200000, 13))},
                    {"lib/x86.dll", Program(0x014C, Code(100003, 14))},
                    {"lib/notes.txt", Code(5000, 15)}},
                   {}});
  cases.push_back({"64-bit programs through the address filter, one too small for it",
                   {{"a.dll", Program(0x8664, Addresses(150000, kBase, kImageSize, 16), kBase)},
                    {"b.dll", Program(0x8664, Addresses(70001, kBase, kImageSize, 17), kBase)},
                    {"c.dll", Program(0x8664, {}, kBase)}},
                   {}});
  // The reader decodes into buffers of 1 MiB and undoes the filters as it hands them out: an
  // address or a call runs across the first buffers' ends at every one of eight places, as the
  // first file shifts the programs after it by 0 to 7 bytes.
  std::vector<uint8_t> addresses;
  for (uint64_t i = 0; addresses.size() < (1u << 20) + 300000; ++i) {
    addresses.resize(addresses.size() + 8);
    Put64(addresses, addresses.size() - 8, kBase + (i * 40) % kImageSize);
  }
  for (size_t shift = 0; shift < 8; ++shift) {
    cases.push_back({"filtered programs across the reader's buffers",
                     {{"a.txt", Bytes(shift, 18, true)},
                      {"b.dll", Program(0x8664, addresses, kBase)},
                      {"c.dll", Program(0x014C, Code(1 << 20, 19))}},
                     {}});
  }
  return cases;
}

void ExpectRoundTrip(const RoundTripCase& c, unsigned lanes = 1) {
  SCOPED_TRACE(c.what);
  SCOPED_TRACE("lanes asked for: " + std::to_string(lanes));
  TempDir dir;
  const std::string root = dir / "app";
  MakeTree(root, c.files, c.folders);
  const Built built = BuildSolid(dir, root, c.windowLog, 3, lanes);
  const ExtractReport report = ExtractBytes(built.bytes, dir / "out");
  EXPECT_TRUE(report.Ok()) << (report.failures.empty() ? "" : report.failures[0].error);
  ExpectSameTree(root, dir / "out");

  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(built.bytes));
  EXPECT_TRUE(TestAll(reader, 0, "").Ok());
  EXPECT_EQ(reader.GetArchiveStartOffset(), kLead.size());
}

TEST(SolidRoundTrip, ExtractsWhatWasPackedAndTestsClean) {
  for (unsigned lanes = 1; lanes <= zipformat::kMaxLanes; ++lanes)
    for (const RoundTripCase& c : RoundTripCases()) ExpectRoundTrip(c, lanes);
}

// The bar `build` draws follows what the compressor reports: the bytes compressed, from the first
// lane's start to the last lane's end, never going back and never past the total, on one thread
// and with workers (which take input far ahead of compressing it).
TEST(SolidProgress, CountsTheBytesCompressedAcrossTheLanes) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeTree(root,
           {{"a.bin", Bytes(900000, 1, false)},
            {"b.txt", Bytes(700000, 2, true)},
            {"c/d.bin", Bytes(800000, 3, false)}},
           {"c"});
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<uint64_t> seen;
    pack::OutputFile out(dir / "a.bin");
    pack::SolidOptions options;
    options.level = 3;
    options.lanes = 2;
    options.threads = threads;
    options.progress = [&seen](uint64_t done) { seen.push_back(done); };
    const pack::SolidSummary summary =
        pack::WriteSolidArchive(out, pack::ScanSourceTree(root), options);
    out.Commit();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), summary.total);
    EXPECT_EQ(summary.total, 2400000u);
  }
}

// Apart from the table: it takes long where creating a file is slow (under Wine).
TEST(SolidRoundTrip, FiveThousandFiles) {
  std::vector<TreeFile> many;
  for (int i = 0; i < 5000; ++i)
    many.push_back({"f" + std::to_string(i % 50) + "/" + std::to_string(i) + ".txt",
                    Bytes(static_cast<size_t>(i % 300), static_cast<uint32_t>(i), true)});
  ExpectRoundTrip({"5,000 files", many, {}}, 2);
}

TEST(SolidLanes, AreCutAtTheFileBoundariesNearestEqualSharesWithWindowsWithinTheBudget) {
  const uint64_t MiB = 1 << 20;
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;
    unsigned lanes;
    unsigned budget;
    std::vector<size_t> firsts;
    std::vector<unsigned> windows;
  };
  const std::vector<Case> cases = {
      {"one lane asked for", {MiB, MiB}, 1, 27, {0}, {21}},
      {"two even halves", {MiB, MiB, MiB, MiB}, 2, 27, {0, 2}, {21, 21}},
      {"four lanes of one file", {MiB, MiB, MiB, MiB}, 4, 27, {0, 1, 2, 3}, {20, 20, 20, 20}},
      {"three of nine files", std::vector<uint64_t>(9, MiB), 3, 27, {0, 3, 6}, {22, 22, 22}},
      {"one file: one lane", {5 * MiB}, 2, 27, {0}, {23}},
      {"no bytes: one lane", {0, 0, 0}, 2, 27, {0}, {10}},
      // A file larger than a share stays whole: the lanes are as even as its edges allow, and
      // a lane that would be left without bytes is not made.
      {"a file larger than a share", {MiB, 10 * MiB, MiB}, 2, 27, {0, 1}, {20, 24}},
      {"a file larger than two shares", {MiB, 10 * MiB, MiB, MiB}, 4, 27, {0, 1, 2}, {20, 24, 21}},
      // Folders and empty files at a cut go with the lane after it.
      {"empty entries at the cut", {MiB, 0, 0, MiB}, 2, 27, {0, 1}, {20, 20}},
      // Two lanes of 100 MiB share a budget of 128 MiB: 64 MiB each.
      {"large lanes share the budget", {100 * MiB, 100 * MiB}, 2, 27, {0, 1}, {26, 26}},
      {"the x86 budget", {100 * MiB, 100 * MiB}, 2, 26, {0, 1}, {25, 25}},
      // A small lane takes what it needs; the large one what is left, in a power of two.
      {"a small lane beside a large one", {MiB, 0, 200 * MiB}, 2, 27, {0, 1}, {20, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<pack::LanePlan> plan = pack::PlanLanes(c.sizes, c.lanes, c.budget);
    std::vector<size_t> firsts;
    std::vector<unsigned> windows;
    uint64_t decoded = 0, windowBytes = 0;
    for (const pack::LanePlan& lane : plan) {
      firsts.push_back(lane.first);
      windows.push_back(lane.windowLog);
      decoded += lane.decoded;
      windowBytes += uint64_t{1} << lane.windowLog;
    }
    EXPECT_EQ(firsts, c.firsts);
    EXPECT_EQ(windows, c.windows);
    uint64_t total = 0;
    for (uint64_t size : c.sizes) total += size;
    EXPECT_EQ(decoded, total);
    EXPECT_LE(windowBytes, uint64_t{1} << c.budget);
  }
}

TEST(SolidLanes, ALaneTakesTheSmallWindowWhenItCostsAtMostHalfAPercent) {
  struct Case {
    const char* what;
    unsigned planned;
    std::map<unsigned, uint64_t> sizes;  // the quick frame's size by window
    unsigned chosen;
    std::vector<unsigned> tried;
  };
  const std::vector<Case> cases = {
      {"nothing from afar", 25, {{25, 1000}, {23, 1005}}, 23, {25, 23}},
      {"more than half a percent from afar", 25, {{25, 1000}, {23, 1006}}, 25, {25, 23}},
      {"a window that is already small", 23, {}, 23, {}},
      {"a planned window below it", 22, {}, 22, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned> tried;
    const unsigned chosen = pack::SmallerWindowLog(c.planned, [&](unsigned log) {
      tried.push_back(log);
      return c.sizes.at(log);
    });
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(tried, c.tried);
  }
}

namespace {

// A tree that packs into lanes: files of a few sizes, folders and empty files between them.
void MakeLaneTree(const std::string& root) {
  MakeTree(root,
           {{"a/one.bin", Bytes(300000, 1, true)},
            {"a/two.bin", Bytes(200000, 2, false)},
            {"b/empty.txt", {}},
            {"b/three.bin", Bytes(250000, 3, true)},
            {"c/four.bin", Bytes(260000, 4, false)},
            {"c/five.txt", Bytes(1000, 5, true)}},
           {"b/nothing"});
}

// Where the lane table lies, and its records.
struct LaneLayout {
  Layout archive;
  std::vector<zipformat::SolidLane> lanes;
};

LaneLayout LocateLanes(const std::vector<uint8_t>& bytes) {
  LaneLayout l;
  l.archive = Locate(bytes);
  EXPECT_EQ(l.archive.trailer.flags, zipformat::kSolidFlagLanes);
  bytes::ByteReader in(bytes.data() + l.archive.streamAt,
                       static_cast<size_t>(l.archive.trailer.streamSize));
  EXPECT_TRUE(zipformat::ReadLaneTable(in, l.lanes));
  return l;
}

std::vector<uint8_t> WithLanes(std::vector<uint8_t> bytes, const LaneLayout& l,
                               const std::vector<zipformat::SolidLane>& lanes) {
  std::vector<uint8_t> table;
  bytes::ByteWriter out(table);
  zipformat::WriteLaneTable(out, lanes);
  EXPECT_EQ(table.size(), zipformat::LaneTableSize(l.lanes.size()));
  std::copy(table.begin(), table.end(), bytes.begin() + static_cast<long>(l.archive.streamAt));
  return bytes;
}

int OpenCause(const std::vector<uint8_t>& bytes, unsigned maxWindowLog = 27) {
  ZipReader reader;
  reader.SetMaxWindowLog(maxWindowLog);
  try {
    reader.OpenArchive(std::make_unique<MemoryZipSource>(bytes));
  } catch (const CZipException& e) {
    return e.m_iCause;
  }
  return 0;
}

}  // namespace

// Built above the quick passes' level: the lane whose file repeats from 8.5 MiB back keeps the
// window that finds it, the lane of text without repeats takes the small one, and both decode.
TEST(SolidLanes, EachLaneGetsTheWindowItsOwnContentNeeds) {
  TempDir dir;
  const std::string root = dir / "app";
  constexpr size_t MiB = 1 << 20;
  const std::vector<uint8_t> repeated = Bytes(MiB * 9 / 2, 1, false);
  MakeTree(root,
           {{"a/1.bin", repeated},
            {"a/2.bin", Bytes(4 * MiB, 2, false)},
            {"a/3.bin", repeated},
            {"b/text.txt", Bytes(13 * MiB, 3, true)}},
           {});
  const Built built = BuildSolid(dir, root, 27, pack::kWindowTrialLevel + 1, 2);
  const LaneLayout l = LocateLanes(built.bytes);
  ASSERT_EQ(l.lanes.size(), 2u);
  EXPECT_EQ(l.lanes[0].windowLog, 24u);
  EXPECT_EQ(l.lanes[1].windowLog, pack::kSmallWindowLog);
  EXPECT_EQ(l.archive.trailer.windowLog, 24u);
  EXPECT_LT(l.lanes[0].size, 9 * MiB);  // the repeat was found
  EXPECT_TRUE(ExtractBytes(built.bytes, dir / "out").Ok());
  ExpectSameTree(root, dir / "out");
}

TEST(SolidLanes, TheReaderTakesOnlyATableThatCoversTheStreamAndTheIndexExactly) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeLaneTree(root);
  const Built built = BuildSolid(dir, root, 27, 3, 3);
  ASSERT_EQ(built.summary.lanes, 3u);
  const LaneLayout l = LocateLanes(built.bytes);
  ASSERT_EQ(l.lanes.size(), 3u);
  EXPECT_EQ(OpenCause(built.bytes), 0);

  using Lanes = std::vector<zipformat::SolidLane>;
  using zipformat::SolidLane;
  const int bad = CZipException::badZipFile, tooLarge = CZipException::solidWindowTooLarge;
  struct Case {
    const char* what;
    std::function<void(Lanes&)> change;
    int cause;
  };
  const std::vector<Case> cases = {
      {"lanes that overlap",
       [](Lanes& t) {
         t[1].offset -= 1;
         t[1].size += 1;
       },
       bad},
      {"a gap between lanes",
       [](Lanes& t) {
         t[1].offset += 1;
         t[1].size -= 1;
       },
       bad},
      {"a last lane short of the stream's end", [](Lanes& t) { t[2].size -= 1; }, bad},
      {"a lane past the stream's end", [](Lanes& t) { t[2].size += 1; }, bad},
      {"a lane starting at another entry", [](Lanes& t) { t[1].firstEntry += 1; }, bad},
      {"a first lane that does not start at the first entry", [](Lanes& t) { t[0].firstEntry = 1; },
       bad},
      {"lanes out of order", [](Lanes& t) { std::swap(t[1].firstEntry, t[2].firstEntry); }, bad},
      {"a lane past the last entry", [](Lanes& t) { t[2].firstEntry = 0xFFFF; }, bad},
      {"a decoded length the index does not give", [](Lanes& t) { t[0].decoded += 1; }, bad},
      {"a window smaller than the frame's", [](Lanes& t) { t[0].windowLog = 10; }, bad},
      {"one window over the budget", [](Lanes& t) { t[0].windowLog = 28; }, tooLarge},
      {"windows over the budget together",
       [](Lanes& t) {
         for (SolidLane& lane : t) lane.windowLog = 26;
       },
       tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lanes table = l.lanes;
    c.change(table);
    EXPECT_EQ(OpenCause(WithLanes(built.bytes, l, table)), c.cause);
  }
  // The table's count: none, one, or more than there may be; a field that must be zero.
  for (uint32_t count : {0u, 1u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> d = built.bytes;
    Put32(d, l.archive.streamAt, count);
    EXPECT_EQ(OpenCause(d), bad);
  }
  std::vector<uint8_t> d = built.bytes;
  d[l.archive.streamAt + 4 + 6] = 1;
  EXPECT_EQ(OpenCause(d), bad);
  // An archive of one stream with the lanes' flag, and one of lanes without it.
  d = built.bytes;
  Put32(d, l.archive.trailerAt + 32, 0);
  EXPECT_EQ(OpenCause(d), bad);
  d = built.bytes;
  Put32(d, l.archive.trailerAt + 32, 2);
  EXPECT_EQ(OpenCause(d), bad);
  // The lanes' windows within an x64 launcher's budget but beyond an x86 one's.
  EXPECT_EQ(OpenCause(built.bytes, 19), tooLarge);
}

TEST(SolidLanes, DamageInOneLaneFailsItsFileAndLaterOnesWhileTheOtherLaneIsExtracted) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeLaneTree(root);
  const Built built = BuildSolid(dir, root, 27, 3, 2);
  const LaneLayout l = LocateLanes(built.bytes);
  ASSERT_EQ(l.lanes.size(), 2u);
  // Lane 1 starts at b/ (half of the bytes lie before b/three.bin). Sixteen bytes of its
  // frame's middle changed: zstd or a file's CRC finds them.
  std::vector<uint8_t> d = built.bytes;
  const size_t middle =
      l.archive.streamAt + static_cast<size_t>(l.lanes[1].offset + l.lanes[1].size / 2);
  for (size_t i = 0; i < 16; ++i) d[middle + i] ^= 0xFF;
  const ExtractReport report = ExtractBytes(d, dir / "out");
  ASSERT_FALSE(report.failures.empty());
  for (const EntryFailure& f : report.failures)
    EXPECT_TRUE(f.name[0] == 'b' || f.name[0] == 'c') << f.name;  // b/ and c/ are lane 1's
  const std::string out = dir / "out";
  for (const char* sound : {"a/one.bin", "a/two.bin"})
    EXPECT_EQ(ReadFile(OsPath(out, sound)), ReadFile(OsPath(root, sound))) << sound;
  EXPECT_FALSE(platform::PathExists(OsPath(out, report.failures.front().name)));

  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(d));
  const ExtractReport tested = TestAll(reader, 0, "");
  ASSERT_FALSE(tested.failures.empty());
  EXPECT_EQ(tested.failures.front().name, report.failures.front().name);
}

TEST(SolidLanes, ProgressIsOneRangeOfWholePiecesAndACancelStopsEveryLane) {
  TempDir dir;
  const std::string root = dir / "app";
  // Two lanes of twelve files of 512 KiB.
  std::vector<TreeFile> files;
  for (int i = 0; i < 24; ++i)
    files.push_back({"f" + std::to_string(10 + i) + ".bin",
                     Bytes(8 * 65536, static_cast<uint32_t>(i), i % 2 == 0)});
  MakeTree(root, files, {});
  const Built built = BuildSolid(dir, root, 27, 1, 2);
  ASSERT_EQ(built.summary.lanes, 2u);

  Pieces all;
  ASSERT_TRUE(ExtractBytes(built.bytes, dir / "all", &all).Ok());
  uint64_t sum = 0;
  for (uint32_t size : all.sizes) {
    EXPECT_LE(size, ZipReader::kPieceSize);
    sum += size;
  }
  EXPECT_EQ(sum, built.summary.total);
  ExpectSameTree(root, dir / "all");

  // A cancel at the first piece: each lane stops where it is; what is there is whole.
  int cancel = 0;
  Pieces some(&cancel, 1);
  const ExtractReport report = ExtractBytes(built.bytes, dir / "out", &some, &cancel);
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(some.sizes.size(), 1u);
  size_t whole[2] = {0, 0};
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = OsPath(dir / "out", files[i].name);
    if (!platform::PathExists(path)) continue;
    EXPECT_EQ(ReadFile(path), files[i].content) << files[i].name;
    ++whole[i < files.size() / 2 ? 0 : 1];
  }
  // The caller's lane stops in its first file; how far the other lane got before it saw the stop
  // depends on how the threads were scheduled, but it stops too: ExtractAll returns.
  EXPECT_EQ(whole[0], 0u);
  EXPECT_LT(whole[0] + whole[1], files.size());
}

// The tree packed at level 9 twice: with `filter` off, then on.
std::array<pack::SolidSummary, 2> PackWithoutAndWith(const TempDir& dir, const std::string& root,
                                                     bool pack::SolidOptions::*filter) {
  std::array<pack::SolidSummary, 2> summaries;
  for (int on = 0; on < 2; ++on) {
    pack::OutputFile out(dir / "a.bin");
    pack::SolidOptions options;
    options.level = 9;
    options.lanes = 1;  // the libraries side by side in one stream
    options.*filter = on != 0;
    summaries[static_cast<size_t>(on)] =
        pack::WriteSolidArchive(out, pack::ScanSourceTree(root), options);
    out.Commit();
  }
  return summaries;
}

TEST(SolidRoundTrip, FilteredProgramsCompressSmaller) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeTree(root, {{"app.exe", Program(0x8664, Code(400000, 21))}}, {});
  const auto packed = PackWithoutAndWith(dir, root, &pack::SolidOptions::branchFilter);
  const uint64_t sizes[2] = {packed[0].streamSize, packed[1].streamSize};
  EXPECT_LT(sizes[1] * 10, sizes[0] * 9) << sizes[0] << " without, " << sizes[1] << " with";
}

TEST(SolidRoundTrip, LibrariesLinkedAtDifferentBasesCompressSmallerThroughTheAddressFilter) {
  TempDir dir;
  const std::string root = dir / "app";
  // The same library linked at two bases: the same bytes but for its addresses. Records of an
  // address and a few small numbers, as in debugging information.
  std::vector<uint8_t> one;
  std::mt19937 rng(22);
  while (one.size() < 300000) {
    one.resize(one.size() + 8);
    Put64(one, one.size() - 8, kBase + rng() % 4096 * 16);
    one.insert(one.end(), {static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(rng() % 4)});
  }
  std::vector<uint8_t> two = one;
  for (size_t i = 0; i + 8 <= two.size(); ++i)
    if (bytes::Le64(two.data() + i) - kBase < kImageSize) {
      Put64(two, i, bytes::Le64(two.data() + i) - kBase + 0x180000000);
      i += 7;
    }
  // A third holds the home's bytes, which the filter could not give back: it is left as it is.
  std::vector<uint8_t> homely = Addresses(1000, kBase, kImageSize, 23);
  Put32(homely, 500, zipformat::kAddressHomeHigh);
  MakeTree(root,
           {{"one.dll", Program(0x8664, one, kBase)},
            {"two.dll", Program(0x8664, two, 0x180000000)},
            {"three.dll", Program(0x8664, homely, kBase)}},
           {});
  const auto packed = PackWithoutAndWith(dir, root, &pack::SolidOptions::addressFilter);
  const uint64_t sizes[2] = {packed[0].streamSize, packed[1].streamSize};
  EXPECT_EQ(packed[0].filtered, 0u);
  EXPECT_EQ(packed[1].filtered, 2u);
  EXPECT_LT(sizes[1] * 10, sizes[0] * 7) << sizes[0] << " without, " << sizes[1] << " with";
}

TEST(SolidRoundTrip, PiecesAreWholeAndInOrderAndEntriesMayBeSkippedOrRevisited) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeTree(root,
           {{"a.bin", Bytes(200000, 1, false)},
            {"b.bin", Bytes(65536, 2, false)},
            {"c.bin", Bytes(70000, 3, true)}},
           {});
  const Built built = BuildSolid(dir, root);
  Pieces pieces;
  EXPECT_TRUE(ExtractBytes(built.bytes, dir / "out", &pieces).Ok());
  const std::vector<uint32_t> expected = {65536, 65536, 65536, 3392, 65536, 65536, 4464};
  EXPECT_EQ(pieces.sizes, expected);

  // Out of order: the last entry first, then the first again.
  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(built.bytes));
  reader.TestEntry(2);
  reader.TestEntry(0);
  EXPECT_EQ(reader.ReadEntryHead(1, 4), std::vector<uint8_t>(Bytes(4, 2, false)));
  reader.TestEntry(1);
}

TEST(SolidRoundTrip, CancelledAtAPieceRemovesThatFileAndStops) {
  struct Case {
    size_t piece;
    int cause;
  };
  // a.bin has ten pieces, the last one whole; b.bin follows.
  for (const Case& c : {Case{1, CZipException::aborted}, Case{7, CZipException::aborted},
                        Case{10, CZipException::abortedSafely}}) {
    SCOPED_TRACE(c.piece);
    TempDir dir;
    const std::string root = dir / "app";
    MakeTree(root, {{"a.bin", Bytes(10 * 65536, 1, false)}, {"b.bin", Bytes(100, 2, true)}}, {});
    const Built built = BuildSolid(dir, root);
    int cancel = 0;
    Pieces pieces(&cancel, c.piece);
    const ExtractReport report = ExtractBytes(built.bytes, dir / "out", &pieces, &cancel);
    EXPECT_TRUE(report.cancelled);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].name, "a.bin");
    EXPECT_EQ(report.failures[0].cause, c.cause);
    EXPECT_EQ(pieces.sizes.size(), c.piece);
    EXPECT_FALSE(
        platform::PathExists(dir / "out" + std::string(1, platform::kPathSeparator) + "a.bin"));
    EXPECT_FALSE(
        platform::PathExists(dir / "out" + std::string(1, platform::kPathSeparator) + "b.bin"));
  }
}

// Damage: what fails, with which cause, and which files are there afterwards.
struct DamageCase {
  const char* what;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, const Layout&)> damage;
  int openCause;                  // the archive does not open, with this cause; 0: it opens
  std::string failing;            // the entry that fails
  int cause;                      // with this cause
  std::vector<std::string> kept;  // files extracted all the same
};

TEST(SolidDamage, IsReportedAgainstTheFileItHitsAndThatFileIsRemoved) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeTree(root,
           {{"a.txt", Bytes(100000, 1, true)},
            {"b.bin", Bytes(3 << 20, 2, false)},
            {"xx/evil.txt", Bytes(300, 3, true)},
            {"z.txt", Bytes(200, 4, true)}},
           {});
  const Built built = BuildSolid(dir, root);

  const std::vector<DamageCase> cases = {
      {"the stream cut short",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         std::vector<uint8_t> stream = Stream(b, l);
         stream.resize(stream.size() / 2);
         return WithStream(b, l, stream);
       },
       0,
       "b.bin",
       CZipException::solidStreamDamaged,
       {"a.txt"}},
      {"a byte flipped in the stream",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         std::vector<uint8_t> d = b;
         d[l.streamAt + static_cast<size_t>(l.trailer.streamSize) / 2] ^= 0x40;
         return d;
       },
       // Caught by zstd or by the file's CRC; either way the stream is not trusted after it.
       0,
       "b.bin",
       0,
       {"a.txt"}},
      {"a wrong CRC in the index",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         std::vector<uint8_t> d = b;
         d[RecordOf(d, l, "a.txt") + 16] ^= 1;
         return d;
       },
       0,
       "a.txt",
       CZipException::badCrc,
       {"b.bin", "xx/evil.txt", "z.txt"}},
      {"the index's sizes and the stream's length disagree",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         std::vector<uint8_t> d = b;
         const size_t record = RecordOf(d, l, "a.txt");
         Put32(d, record + 24, bytes::Le32(d.data() + record + 24) + 1);
         Put64(d, l.trailerAt + 24, l.trailer.total + 1);
         return d;
       },
       CZipException::badZipFile,
       "",
       0,
       {}},
      {"a window larger than this reader allows",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         // The data as a frame that does not state its length, with a window twice what this
         // reader allows. (Larger windows are no use here: a 32-bit compressor cannot make
         // their buffers, and then starts again with a window fitted to the data.)
         const std::vector<uint8_t> stream =
             ZerosFrame(l.trailer.total, static_cast<int>(zipformat::MaxWindowLogHere() + 1));
         ZSTD_frameHeader frame{};
         EXPECT_EQ(ZSTD_getFrameHeader(&frame, stream.data(), stream.size()), 0u);
         EXPECT_EQ(frame.windowSize, 2ull << zipformat::MaxWindowLogHere());
         return WithStream(b, l, stream);
       },
       CZipException::solidWindowTooLarge,
       "",
       0,
       {}},
      {"a frame that needs a larger window than the trailer states",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         // Within what this reader allows, but twice what the trailer promised: a reader that
         // planned its memory by the trailer would be wrong.
         return WithStream(b, l, ZerosFrame(l.trailer.total, l.trailer.windowLog + 1));
       },
       CZipException::badZipFile,
       "",
       0,
       {}},
      {"a window in the trailer larger than this reader allows",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         std::vector<uint8_t> d = b;
         d[l.trailerAt + 6] = 31;
         return d;
       },
       CZipException::solidWindowTooLarge,
       "",
       0,
       {}},
      {"a name the name check refuses",
       [](const std::vector<uint8_t>& b, const Layout& l) {
         std::vector<uint8_t> d = b;
         const size_t record = RecordOf(d, l, "xx/evil.txt");
         d[record + 46] = '.';
         d[record + 47] = '.';
         return d;
       },
       0,
       std::string("..") + platform::kPathSeparator + "evil.txt",
       CZipException::unsafeFileName,
       {"a.txt", "b.bin", "z.txt"}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> damaged = c.damage(built.bytes, Locate(built.bytes));
    TempDir out;
    if (c.openCause != 0) {
      ZipReader reader;
      try {
        reader.OpenArchive(std::make_unique<MemoryZipSource>(damaged));
        ADD_FAILURE() << "opened";
      } catch (const CZipException& e) {
        EXPECT_EQ(e.m_iCause, c.openCause);
      }
      continue;
    }
    const ExtractReport report = ExtractBytes(damaged, out.str());
    ASSERT_FALSE(report.failures.empty());
    EXPECT_EQ(report.failures[0].name, c.failing);
    if (c.cause != 0) {
      EXPECT_EQ(report.failures[0].cause, c.cause) << report.failures[0].error;
    }
    std::map<std::string, std::pair<std::string, bool>> files;
    Walk(out.str(), "", files);
    std::set<std::string> names;
    for (auto& [name, item] : files)
      if (!item.second) names.insert(name);
    std::string failures;
    for (const EntryFailure& f : report.failures) failures += f.name + ": " + f.error + "; ";
    EXPECT_EQ(names, std::set<std::string>(c.kept.begin(), c.kept.end())) << failures;
    // Testing finds the same first failure.
    ZipReader reader;
    reader.OpenArchive(std::make_unique<MemoryZipSource>(damaged));
    const ExtractReport tested = TestAll(reader, 0, "");
    ASSERT_FALSE(tested.failures.empty());
    EXPECT_EQ(tested.failures[0].name, c.failing);
  }
}

TEST(SolidDamage, AFilterBlockTheReaderCannotUndoIsRefusedAtOnce) {
  TempDir dir;
  const std::string root = dir / "app";
  MakeTree(root, {{"a.dll", Program(0x8664, Addresses(20000, kBase, kImageSize, 30), kBase)}}, {});
  const Built built = BuildSolid(dir, root);
  const Layout l = Locate(built.bytes);
  const size_t block = RecordOf(built.bytes, l, "a.dll") + 46 + 5;  // the filter block's id
  ASSERT_EQ(bytes::Le16(built.bytes.data() + block), zipformat::kExtraFilterId);
  ASSERT_EQ(built.bytes[block + 4], zipformat::kFilterX64Address);
  {
    // Sound, it extracts.
    TempDir out;
    EXPECT_TRUE(ExtractBytes(built.bytes, out.str()).Ok());
  }
  struct Case {
    const char* what;
    size_t at;  // from the block's id
    uint8_t value;
  };
  // The block: id, size, kind (at 4), offset, length, base (13 to 20), image size (21 to 24).
  for (const Case& c : {Case{"a base the filter cannot take", 20, 0x80},
                        Case{"an image larger than 2 GiB", 24, 0x80},
                        Case{"the branch filter's kind in the address filter's block", 4, 1},
                        Case{"the address filter's kind in a block of another size", 2, 9},
                        Case{"an unknown filter", 4, 7}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> damaged = built.bytes;
    damaged[block + c.at] = c.value;
    ZipReader reader;
    try {
      reader.OpenArchive(std::make_unique<MemoryZipSource>(damaged));
      ADD_FAILURE() << "opened";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.m_iCause, CZipException::badZipFile);
    }
  }
}

#ifndef _WIN32
// Outside readers: zstd decodes the stream to the files' bytes, and ZIP tools refuse the archive
// (a launcher that knows no solid archives sees the same end record they do).
TEST(SolidInterop, ZstdDecodesTheStreamAndZipReadersRefuseTheArchive) {
  TempDir dir;
  const std::string root = dir / "app";
  const std::vector<uint8_t> a = Bytes(70000, 1, true), b = Bytes(5000, 2, false);
  MakeTree(root, {{"a.txt", a}, {"b.bin", b}}, {});
  const Built built = BuildSolid(dir, root);
  const Layout l = Locate(built.bytes);
  WriteBytes(dir / "stream.zst", Stream(built.bytes, l));
  ASSERT_EQ(
      std::system(("zstd -q -d -f " + (dir / "stream.zst") + " -o " + (dir / "stream")).c_str()),
      0);
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(ReadBytes(dir / "stream"), expected);

  // Lanes are frames back to back behind their table: zstd decodes them as one.
  const Built lanes = BuildSolid(dir, root, 27, 3, 2);
  const Layout ll = Locate(lanes.bytes);
  ASSERT_EQ(ll.trailer.flags, zipformat::kSolidFlagLanes);
  std::vector<uint8_t> frames = Stream(lanes.bytes, ll);
  frames.erase(frames.begin(), frames.begin() + static_cast<long>(zipformat::LaneTableSize(2)));
  WriteBytes(dir / "lanes.zst", frames);
  ASSERT_EQ(
      std::system(("zstd -q -d -f " + (dir / "lanes.zst") + " -o " + (dir / "lanes")).c_str()), 0);
  EXPECT_EQ(ReadBytes(dir / "lanes"), expected);

  std::vector<uint8_t> archive(built.bytes.begin() + static_cast<long>(kLead.size()),
                               built.bytes.end());
  WriteBytes(dir / "a.zip", archive);
  EXPECT_NE(
      std::system(
          ("unzip -qq -o " + (dir / "a.zip") + " -d " + (dir / "u") + " 2>/dev/null").c_str()),
      0);
  // Python's reader takes the end record's empty central directory for an empty archive.
  std::system(("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall("
               "sys.argv[2])' " +
               (dir / "a.zip") + " " + (dir / "p") + " 2>/dev/null")
                  .c_str());
  EXPECT_FALSE(platform::PathExists(dir / "u/a.txt"));
  EXPECT_FALSE(platform::PathExists(dir / "p/a.txt"));
}
#endif
