// The packer's pieces and a whole build read back by the launcher's own locator and reader.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "app/data_segment.h"
#include "extract/name_check.h"
#include "pack/build_checks.h"
#include "pack/build_report.h"
#include "pack/commands.h"
#include "pack/encryption_header.h"
#include "pack/header_writer.h"
#include "pack/output_file.h"
#include "pack/pack_error.h"
#include "pack/package_reader.h"
#include "pack/packer.h"
#include "pack/segment_writer.h"
#include "pack/zip_writer.h"
#include "package/launch_settings.h"
#include "package/segment.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/test_support.h"
#include "zipformat/traditional_cipher.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

// Deterministic for a given seed. Compressible bytes are drawn from the 15 characters of "launcher
// packs ", so deflate shrinks them. Otherwise every byte is raw generator output, which stays
// about its own size.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed, bool compressible) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = compressible ? static_cast<uint8_t>("launcher packs "[rng() % 15])
                            : static_cast<uint8_t>(rng());
  return bytes;
}

// A stub without the marker: any bytes will do where the real launcher is not built.
std::string MakeStub(const TempDir& dir, size_t size) {
  std::string path = dir / "stub.bin";
  // 0x90 bytes after an "MZ" start. The real marker cannot appear in such a stub, so placement
  // never refuses it.
  std::vector<uint8_t> stub(size, 0x90);
  stub[0] = 'M';
  stub[1] = 'Z';
  WriteBytes(path, stub);
  return path;
}

struct TreeFile {
  std::string name;  // '/' separators
  std::vector<uint8_t> content;
  bool readOnly = false;
  bool hidden = false;
};

// Turns a '/' relative name into a path under `root` with the platform's separator, for example
// "data/big.txt" into root\data\big.txt on Windows.
std::string OsPath(const std::string& root, std::string name) {
  std::replace(name.begin(), name.end(), '/', platform::kPathSeparator);
  return root + platform::kPathSeparator + name;
}

// A file's bytes through the platform layer, whose paths are UTF-8 on every system.
void WriteTreeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::File file;
  ASSERT_TRUE(file.Create(path)) << path;
  file.Write(bytes.data(), bytes.size());
}

std::vector<uint8_t> ReadTreeFile(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path)) return {};
  // The vector is sized to the reported length and then cut to what ReadAt returned, so a short
  // read gives fewer bytes instead of trailing zeros. A file that cannot be opened gives an empty
  // vector.
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

// Writes the files with fixed times, so the times read back can be compared exactly. Paths stay
// in UTF-8 throughout, as the packer sees them.
void MakeTree(const TempDir& dir, const std::string& rootName, const std::vector<TreeFile>& files,
              const std::vector<std::string>& emptyFolders) {
  std::string root = dir / rootName;
  ASSERT_TRUE(platform::CreateFolderChain(root));
  for (const std::string& folder : emptyFolders)
    ASSERT_TRUE(platform::CreateFolderChain(OsPath(root, folder)));
  uint16_t date = static_cast<uint16_t>((44 << 9) | (6 << 5) | 15);  // 2024-06-15
  // Two seconds apart from 13:37:00: room for 30 files before the seconds run past 58.
  uint16_t time = static_cast<uint16_t>((13 << 11) | (37 << 5));
  for (const TreeFile& f : files) {
    std::string path = OsPath(root, f.name);
    // Creates the file's parent folders first. The cut is at the last separator of the full path.
    ASSERT_TRUE(
        platform::CreateFolderChain(path.substr(0, path.find_last_of(platform::kPathSeparator))));
    WriteTreeFile(path, f.content);
    // time++ adds one to the DOS time's seconds field, which counts in two-second steps, so each
    // file gets its own time.
    ASSERT_TRUE(platform::SetDosTime(path, date, time++));
    uint32_t attributes =
        (f.readOnly ? platform::kAttrReadOnly : 0) | (f.hidden ? platform::kAttrHidden : 0);
    // Attributes are only set when one is asked for, so ordinary files keep whatever the system
    // gives them.
    if (attributes) {
      ASSERT_TRUE(platform::SetAttributes(path, attributes));
    }
  }
}

// Fills `out` with every file and folder below `folder`, keyed by its '/' relative name and mapped
// to its full path and whether it is a folder. It recurses into each folder.
void Walk(const std::string& folder, const std::string& prefix,
          std::map<std::string, std::pair<std::string, bool>>& out) {
  for (const platform::FolderItem& item : platform::ListFolder(folder)) {
    std::string path = folder + platform::kPathSeparator + item.name;
    out[prefix + item.name] = {path, item.isFolder};
    if (item.isFolder) Walk(path, prefix + item.name + "/", out);
  }
}

std::vector<uint8_t> Mixed() {
  // 1.5 MiB of noise followed by 1.5 MiB plus 99 bytes of compressible text, so one file holds
  // both kinds of data.
  std::vector<uint8_t> bytes = Bytes(1572864, 8, false), text = Bytes(1572864 + 99, 9, true);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// More chunks than a file gathered whole may have, incompressible and compressible parts.
std::vector<uint8_t> Large() {
  // 3 MiB of noise, then 3 MiB plus 5 bytes of text: 6 MiB and 5 bytes in all.
  std::vector<uint8_t> bytes = Bytes(3 << 20, 10, false), text = Bytes((3 << 20) + 5, 11, true);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

std::vector<TreeFile> SampleFiles() {
  return {
      {"app.exe", Bytes(3000, 1, true)},
      {"empty.txt", {}},
      {"data/big.txt", Bytes(2621440 + 123, 2, true)},   // several chunks, deflated
      {"data/noise.bin", Bytes(2097152 + 7, 3, false)},  // several chunks, stored
      {"data/small.bin", Bytes(100, 4, false)},
      {"data/mixed.bin", Mixed()},  // stored blocks and deflated chunks in one stream
      {"data/large.bin", Large()},  // written chunk by chunk, its header completed after
      {"data/ro.txt", Bytes(50, 5, true), true},
#ifdef _WIN32
      {"data/hidden.txt", Bytes(20, 6, true), false, true},
#endif
      {u8"d\u00e9j\u00e0/\u00fcber.txt", Bytes(10, 7, true)},
  };
}

// Both trees hold the same names, bytes, times and read-only/hidden attributes.
void ExpectSameTree(const std::string& expected, const std::string& actual) {
  std::map<std::string, std::pair<std::string, bool>> a, b;
  Walk(expected, "", a);
  Walk(actual, "", b);
  std::set<std::string> namesA, namesB;
  for (auto& entry : a) namesA.insert(entry.first);
  for (auto& entry : b) namesB.insert(entry.first);
  // Names are compared as sets first, so a missing or extra entry fails before any content is
  // compared.
  ASSERT_EQ(namesA, namesB);
  for (auto& [name, item] : a) {
    const std::string& path = item.first;
    const std::string& other = b[name].first;
    ASSERT_EQ(item.second, b[name].second) << name;
    // Folders have been matched by name and kind; only files go on to bytes, times and attributes.
    if (item.second) continue;
    EXPECT_EQ(ReadTreeFile(path), ReadTreeFile(other)) << name;
    EXPECT_EQ(platform::GetModifiedTime(path), platform::GetModifiedTime(other)) << name;
    // Only the read-only and hidden bits are compared. Other bits, such as archive, may differ
    // after extraction.
    uint32_t kept = platform::kAttrReadOnly | platform::kAttrHidden;
    EXPECT_EQ(platform::GetAttributes(path) & kept, platform::GetAttributes(other) & kept) << name;
  }
}

TEST(Header, FreshIdentifiersAreUpperCaseUuidsAndDiffer) {
  // Version 4 UUID shape: a '4' starts the third group and 8, 9, A or B starts the fourth, all in
  // upper-case hex.
  std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = pack::MakeIdentifier();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // Fifty calls giving fifty distinct strings shows identifiers are not reused.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Cipher, DecryptsWhatItEncryptsAndTheHeaderEndsInTheCrcByte) {
  // `data` starts as a copy of `plain`. Encrypting and then decrypting with new ciphers made from
  // the same password must restore it.
  std::vector<uint8_t> plain = Bytes(1000, 9, false), data = plain;
  zipformat::TraditionalCipher(std::string("secret")).Encrypt(data.data(), data.size());
  EXPECT_NE(data, plain);
  zipformat::TraditionalCipher(std::string("secret")).Decrypt(data.data(), data.size());
  EXPECT_EQ(data, plain);

  uint8_t a[12], b[12], c[12];
  // The same password, name and CRC give identical 12-byte headers. Another name changes the first
  // eleven bytes. The last byte is the CRC's top byte, 0xA1 for 0xA1B2C3D4.
  pack::MakeEncryptionHeader("pw", "x.txt", 0xA1B2C3D4u, a);
  pack::MakeEncryptionHeader("pw", "x.txt", 0xA1B2C3D4u, b);
  pack::MakeEncryptionHeader("pw", "y.txt", 0xA1B2C3D4u, c);
  EXPECT_EQ(a[11], 0xA1);
  EXPECT_TRUE(std::equal(a, a + 12, b));
  EXPECT_FALSE(std::equal(a, a + 11, c));
}

// One stub size with byte patches written into the stub, and the offset where the marker must
// land.
struct PlacementCase {
  const char* what;
  size_t stubSize;
  std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;
  int64_t expectedMarker;  // -1: refused
};

TEST(Segment, PlacementRuleAndMarkerCheck) {
  const std::vector<uint8_t> m = segment::MarkerBytes();
  const std::vector<uint8_t> head5(m.begin(), m.begin() + 5);
  // The largest stub size, and so marker offset, at which the whole marker still ends inside the
  // window.
  const size_t last = segment::kWindowStart + segment::kWindowSize - segment::kMarkerSize;
  std::vector<PlacementCase> cases = {
      {"short stub is padded up to the window", 4096, {}, 100000},
      {"stub one byte short of the window", 99999, {}, 100000},
      {"stub exactly at the window", 100000, {}, 100000},
      {"stub past the window start: segment right after it", 100001, {}, 100001},
      {"largest stub whose marker still fits the window", last, {}, static_cast<int64_t>(last)},
      {"one byte larger: the marker would leave the window", last + 1, {}, -1},
      {"marker before the window is harmless", 200000, {{99990, m}}, 200000},
      {"marker inside the window is refused", 200000, {{150000, m}}, -1},
      {"marker straddling the window start is harmless", 200000, {{99997, m}}, 200000},
      {"stub ending in five marker bytes would join the real marker",
       200000,
       {{199995, head5}},
       -1},
  };
  for (const PlacementCase& c : cases) {
    // A stub of 0x90 bytes holds no marker until a case patches one in.
    std::vector<uint8_t> stub(c.stubSize, 0x90);
    for (auto& [at, bytes] : c.patches)
      std::copy(bytes.begin(), bytes.end(), stub.begin() + static_cast<std::ptrdiff_t>(at));
    if (c.expectedMarker < 0) {
      EXPECT_THROW(pack::PlanSegment(stub, "stub.exe", "<QB_ZCD/>"), pack::PackError) << c.what;
    } else {
      EXPECT_EQ(pack::PlanSegment(stub, "stub.exe", "<QB_ZCD/>"),
                static_cast<uint64_t>(c.expectedMarker))
          << c.what;
    }
  }
}

TEST(Segment, HeaderLengthLimit) {
  std::vector<uint8_t> stub(10, 0x90);
  // A 1023-character header passes and 1024 is refused. The error must name 1023 as the limit.
  EXPECT_NO_THROW(pack::PlanSegment(stub, "s", std::string(1023, 'x')));
  try {
    pack::PlanSegment(stub, "s", std::string(1024, 'x'));
    FAIL() << "a 1024-byte header was accepted";
  } catch (const pack::PackError& e) {
    EXPECT_NE(std::string(e.what()).find("1023"), std::string::npos) << e.what();
  }
}

class BuildTest : public ::testing::TestWithParam<bool> {};

// build -> locate -> inspect -> verify -> extract gives back the tree, plain and encrypted.
TEST_P(BuildTest, RoundTripGivesBackTheTree) {
  bool encrypted = GetParam();
  TempDir dir;
  MakeTree(dir, "app", SampleFiles(), {"empty/inner"});
  pack::BuildRequest request;
  request.appDir = dir / "app";
  // Given in upper case but read back in the archive's spelling, "app.exe", as the header check
  // below shows.
  request.run = "APP.EXE";  // found whatever the case, written as the archive spells it
  request.output = dir / "out.exe";
  request.stubPath = MakeStub(dir, 5000);
  request.title = "Round & trip";
  request.encrypt = encrypted;
  pack::BuildResult result = pack::BuildPackage(request);
  // The 5000-byte stub is shorter than the window start, so the marker is placed at the window
  // start itself.
  EXPECT_EQ(result.markerOffset, segment::kWindowStart);
  // Only an encrypted build reports a pid.
  EXPECT_EQ(result.pid.empty(), !encrypted);

  std::string header = LocateDataSegment(request.output);
  LaunchSettings s;
  EXPECT_TRUE(ReadLaunchSettings(header, s));
  EXPECT_EQ(s.m_strRun, "app.exe");
  EXPECT_EQ(s.m_strTitle, "Round & trip");
  EXPECT_EQ(s.m_nUsePW, encrypted ? 1 : 0);
  EXPECT_EQ(s.m_bHasPid, encrypted);

  std::ostringstream out, err;
  EXPECT_EQ(pack::InspectPackage(request.output, true, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("\"encrypted\": " + std::string(encrypted ? "true" : "false")),
            std::string::npos);
  if (encrypted) {
    // An encrypted package stores a 32-character password in its header. It must not appear
    // anywhere in inspect's JSON.
    ASSERT_EQ(s.m_strPassword.size(), 32u);
    EXPECT_EQ(out.str().find(s.m_strPassword), std::string::npos) << "the password is never shown";
  }
  EXPECT_EQ(pack::VerifyPackage(request.output, out, err), 0) << err.str();
  EXPECT_EQ(pack::ExtractPackage(request.output, dir / "x", out, err), 0) << err.str();
  // Extraction must reproduce names, bytes, modification times and attributes, the empty folder
  // included.
  ExpectSameTree(dir / "app", dir / "x");
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, BuildTest, ::testing::Bool());

// --run and --title in any language: the header holds them in UTF-8 and reads them back so, and
// the Run program is found under the name the archive writes (UTF-8, flagged).
TEST(Build, RunAndTitleInAnyLanguage) {
  TempDir dir;
  const std::string run =
      u8"\u30d7\u30ed\u30b0\u30e9\u30e0/\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.exe";
  // Made through the platform layer, which takes UTF-8 paths on every system.
  const std::string program = OsPath(dir / "app", run);
  ASSERT_TRUE(platform::CreateFolderChain(
      program.substr(0, program.find_last_of(platform::kPathSeparator))));
  platform::File file;
  ASSERT_TRUE(file.Create(program));
  file.Write("program", 7);
  file.Close();
  pack::BuildRequest request;
  request.appDir = dir / "app";
  request.run = run;
  request.output = dir / "out.exe";
  request.stubPath = MakeStub(dir, 5000);
  request.title = u8"\u65e5\u672c\u8a9e \u0420\u0443\u0441\u0441\u043a\u0438\u0439 \U0001F600";
  pack::BuildPackage(request);
  LaunchSettings s;
  ASSERT_TRUE(ReadLaunchSettings(LocateDataSegment(request.output), s));
  std::string expectedRun = run;
  // The header stores the Run program with '\' separators, so the expected value swaps each '/'.
  std::replace(expectedRun.begin(), expectedRun.end(), '/', '\\');
  EXPECT_EQ(s.m_strRun, expectedRun);
  EXPECT_EQ(s.m_strTitle, request.title);
  std::ostringstream out, err;
  EXPECT_EQ(pack::VerifyPackage(request.output, out, err), 0) << err.str();
}

TEST(Build, SameInputGivesTheSameBytesWhateverTheThreadCount) {
  TempDir dir;
  MakeTree(dir, "app", SampleFiles(), {});
  pack::BuildRequest request;
  request.appDir = dir / "app";
  request.run = "app.exe";
  // A fixed pid keeps both builds on the same identifier. MakeIdentifier gives a fresh one on each
  // call, as the Header test shows, so a generated one could make the outputs differ.
  request.stubPath = MakeStub(dir, 120000);
  request.pid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  request.output = dir / "one.exe";
  // Only the thread count changes between the two builds. The outputs must match byte for byte.
  request.threads = 1;
  pack::BuildPackage(request);
  request.output = dir / "four.exe";
  request.threads = 4;
  pack::BuildPackage(request);
  EXPECT_EQ(ReadBytes(dir / "one.exe"), ReadBytes(dir / "four.exe"));
}

TEST(Build, SourceInGoesIntoTheHeaderAndAnUnknownModeIsRefused) {
  TempDir dir;
  MakeTree(dir, "app", SampleFiles(), {});
  pack::BuildRequest request;
  request.appDir = dir / "app";
  request.run = "app.exe";
  request.stubPath = MakeStub(dir, 5000);
  request.output = dir / "default.exe";
  pack::BuildPackage(request);
  LaunchSettings s;
  ASSERT_TRUE(ReadLaunchSettings(LocateDataSegment(request.output), s));
  // With no sourceIn set the header says kArgument and carries no source.
  EXPECT_EQ(s.m_eSourceIn, SourceIn::kArgument);
  EXPECT_FALSE(s.m_bHasSource);

  request.sourceIn = "both";
  request.output = dir / "both.exe";
  pack::BuildPackage(request);
  ASSERT_TRUE(ReadLaunchSettings(LocateDataSegment(request.output), s));
  EXPECT_EQ(s.m_eSourceIn, SourceIn::kBoth);
  EXPECT_TRUE(s.m_bHasSource);

  // The empty string, a capitalised short form and a long form are all refused. The error must
  // name --source-in and no output file may be left behind.
  for (const char* bad : {"", "Env", "environment"}) {
    request.sourceIn = bad;
    request.output = dir / "bad.exe";
    try {
      pack::BuildPackage(request);
      ADD_FAILURE() << "built with --source-in " << bad;
    } catch (const pack::PackError& e) {
      EXPECT_NE(std::string(e.what()).find("--source-in"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(platform::PathExists(request.output)) << bad;
  }
}

TEST(Build, WrongPasswordIsCaughtByVerify) {
  TempDir dir;
  MakeTree(dir, "app", {{"app.exe", Bytes(500, 1, true)}}, {});
  pack::BuildRequest request;
  request.appDir = dir / "app";
  request.run = "app.exe";
  request.stubPath = MakeStub(dir, 1000);
  request.pid = "A";
  request.output = dir / "out.exe";
  pack::BuildPackage(request);
  // Same length header, other pid: the archive no longer matches the password.
  std::vector<uint8_t> bytes = ReadBytes(request.output);
  std::string text(bytes.begin(), bytes.end());
  // The pid's single character is at offset 5 of "<pid>A</pid>". Replacing it with 'B' keeps the
  // header the same length, so only the password taken from it changes.
  size_t at = text.find("<pid>A</pid>");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = 'B';
  WriteBytes(request.output, bytes);
  std::ostringstream out, err;
  EXPECT_EQ(pack::VerifyPackage(request.output, out, err), 1);
  EXPECT_NE(err.str().find("Incorrect password set for the file being decrypted"),
            std::string::npos)
      << err.str();
}

TEST(Build, VerifyNamesTheDamagedEntryAndStillTestsTheOthers) {
  TempDir dir;
  MakeTree(dir, "app",
           {{"a.txt", Bytes(5000, 1, true)},
            {"b.txt", Bytes(5000, 2, true)},
            {"c.txt", Bytes(5000, 3, true)}},
           {});
  pack::BuildRequest request;
  request.appDir = dir / "app";
  request.run = "c.txt";
  request.stubPath = MakeStub(dir, 1000);
  // Level 0 makes every entry stored, so an offset into an entry's data is an offset into the
  // original bytes.
  request.level = 0;
  request.output = dir / "out.exe";
  pack::BuildPackage(request);
  pack::PackageLayout layout = pack::ReadPackageLayout(request.output);
  std::vector<uint8_t> bytes = ReadBytes(request.output);
  // A local file header is 30 bytes and then the name, "a.txt", 5 bytes. This lands 100 bytes into
  // a.txt's data, assuming the entry carries no extra field.
  bytes[static_cast<size_t>(layout.archiveOffset) + 30 + 5 + 100] ^=
      0x55;  // inside a.txt's stored data
  WriteBytes(request.output, bytes);
  std::ostringstream out, err;
  EXPECT_EQ(pack::VerifyPackage(request.output, out, err), 1);
  EXPECT_NE(err.str().find("a.txt: Crc mismatched"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("b.txt"), std::string::npos) << err.str();
  std::string lines = err.str();
  // One newline: only a.txt is reported, while b.txt and c.txt are still tested and pass.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

TEST(Names, WhatWindowsCannotCreateIsRefused) {
  struct Case {
    std::string name;
    const char* problem;  // a piece of the reason; nullptr: accepted
  };
  const Case cases[] = {
      {"nul .txt", "device name"},
      {"NUL", "device name"},
      {"dir/aux.tar.gz", "device name"},
      {"COM0", "device name"},
      {"lpt9.log", "device name"},
      {"COM\xC2\xB9.txt", "device name"},
      {"LPT\xC2\xB3", "device name"},
      {"conin$", "device name"},
      {"CONOUT$.txt", "device name"},
      {"COM10", nullptr},
      {"console.txt", nullptr},
      {"a*b", "'*'"},
      {"a?b", "'?'"},
      {"a<b", "'<'"},
      {"a>b", "'>'"},
      {"a|b", "'|'"},
      {"a\"b", "'\"'"},
      {"ab:c", "':'"},
      {"a:b", "absolute"},  // drive-relative
      {"a\x1b[31m", "control character"},
      {"line\nbreak", "control character"},
      {"trailing.", "dot or a space"},
      {"trailing ", "dot or a space"},
      {"../x", "'..'"},
      {"a/../../x", "'..'"},
      {"a/.. /x", "'.. '"},
      {"/etc/passwd", "absolute"},
      {"C:/x", "absolute"},
      {"a//b", "empty component"},
      {"./a/./b", nullptr},
      {std::string(255, 'a'), nullptr},
      {std::string(256, 'a'), "component of 256"},
      {std::string(127, '\xC3') /* not UTF-8: one character a byte */ + std::string(129, 'a'),
       "component of 256"},
      {"d/" + std::string(253, 'e') + "/f", nullptr},  // 1 + 1 + 253 + 1 + 1 = 257
      {std::string(200, 'a') + "/" + std::string(59, 'b'), nullptr},
      {std::string(200, 'a') + "/" + std::string(60, 'b'), "261 characters"},
      {u8"\u00e9t\u00e9/\u0416\u03a3.txt", nullptr},
  };
  for (const Case& c : cases) {
    // An empty string means the name is accepted. Otherwise the reason must contain the expected
    // piece.
    std::string problem = name_check::NameProblem(c.name);
    if (c.problem == nullptr)
      EXPECT_EQ(problem, "") << c.name;
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

TEST(Names, EntriesThatWouldOverwriteEachOtherAreRefused) {
  struct Case {
    const char* what;
    std::vector<name_check::Entry> entries;
    std::vector<size_t> refused;  // indexes
    const char* problem;          // a piece of the first reason
  };
  const Case cases[] = {
      {"ASCII case", {{"Run.exe"}, {"run.EXE"}}, {1}, "only in case"},
      {"Latin-1", {{u8"\u00c9.txt"}, {u8"\u00e9.txt"}}, {1}, "only in case"},
      {"Latin Extended-A", {{u8"\u0100\u0178"}, {u8"\u0101\u00ff"}}, {1}, "only in case"},
      {"Greek, final sigma", {{u8"\u03a3\u0391"}, {u8"\u03c2\u03b1"}}, {1}, "only in case"},
      {"Cyrillic", {{u8"\u0416\u0401"}, {u8"\u0436\u0451"}}, {1}, "only in case"},
      {"Latin Extended Additional", {{u8"\u1ec6"}, {u8"\u1ec7"}}, {1}, "only in case"},
      {"Armenian", {{u8"\u0531.txt"}, {u8"\u0561.txt"}}, {1}, "only in case"},
      {"a digraph in three cases",
       {{u8"\u01c4"}, {u8"\u01c5"}, {u8"\u01c6"}},
       {1, 2},
       "only in case"},
      {"full-width", {{u8"\uff21"}, {u8"\uff41"}}, {1}, "only in case"},
      {"Roman numerals", {{u8"\u216b"}, {u8"\u217b"}}, {1}, "only in case"},
      {"circled letters", {{u8"\u24b6"}, {u8"\u24d0"}}, {1}, "only in case"},
      {"Georgian", {{u8"\u10a0"}, {u8"\u2d00"}}, {1}, "only in case"},
      {"dotless i is I to Windows", {{"I"}, {u8"\u0131"}}, {1}, "only in case"},
      // Windows' table maps one UTF-16 unit at a time: a character beyond the Basic Multilingual
      // Plane keeps its case, and sharp s has no capital of its own in it.
      {"Deseret keeps its case", {{u8"\U00010400"}, {u8"\U00010428"}}, {}, nullptr},
      {"sharp s and its capital", {{u8"\u00df"}, {u8"\u1e9e"}}, {}, nullptr},
      {"dotted capital I is not i", {{u8"\u0130"}, {"i"}}, {}, nullptr},
      {"a short name after its long name",
       {{"AAAAAAAAAAAA.txt"}, {"AAAAAA~1.TXT"}},
       {1},
       "short (8.3) name"},
      {"a short name before its long name", {{"aaaaaa~2.txt"}, {"AAAAAAAAAAAA.txt"}}, {0}, "8.3"},
      {"a short folder name", {{"PROGRA~1/a.exe"}, {"Program Files/b.exe"}}, {0}, "8.3"},
      {"a short name in the hashed form", {{"AB12CD~1.TXT"}, {"abcdefghijkl.txt"}}, {0}, "8.3"},
      {"a short name of spaces and dots dropped", {{"ABCD~1.TXT"}, {"a b.c d.txt"}}, {0}, "8.3"},
      {"a short name, the long one in another folder",
       {{"x/AAAAAA~1.TXT"}, {"AAAAAAAAAAAA.txt"}},
       {},
       nullptr},
      {"a short name of another extension", {{"AAAAAA~1.TXT"}, {"aaaaaaaaaa.doc"}}, {}, nullptr},
      {"a short name of other letters", {{"AAAAAA~1.TXT"}, {"bbbbbbbbbb.txt"}}, {}, nullptr},
      {"a name that is its own short name", {{"AAAAAA~1.TXT"}, {"aaaaaa.txt"}}, {}, nullptr},
      {"not of the short form",
       {{"AAAAAA~X.TXT"}, {"ABCDEFG~1.TXT"}, {"aaaaaaaaaa.txt"}},
       {},
       nullptr},
      // Wine's short names: the first four characters, '~' up to the fifth, three characters of
      // a hash of the whole name, and the extension's first three. Each alias here is the one
      // Wine 8 gives its long name (GetShortPathNameW after creating the long name).
      {"Wine's short name after its long name",
       {{"aaaaaaaaaa.txt"}, {"AAAA~LLZ.TXT"}},
       {1},
       "short (8.3) name"},
      {"Wine's short name before its long name, in lower case",
       {{"aaaa~llz.txt"}, {"aaaaaaaaaa.txt"}},
       {0},
       "8.3"},
      {"Wine's short name of a short base", {{"Aa.Bbbb"}, {"AA~~~DML.BBB"}}, {1}, "8.3"},
      {"Wine's short name, a space and a dot as _",
       {{"a b.txt"}, {"ab.txt.bak"}, {"A_B~~QSV.TXT"}, {"AB_T~DBL.BAK"}},
       {2, 3},
       "8.3"},
      {"Wine's short name of a leading dot", {{".hidden"}, {"_HID~45N"}}, {1}, "8.3"},
      {"Wine's short folder name", {{"Program Files/a.exe"}, {"PROG~FBU/b.exe"}}, {1}, "8.3"},
      {"Wine's short names of names in other scripts",
       {{u8"\u03a3\u0391\u03a3 document.txt"},
        {"____~Q0V.TXT"},
        {u8"\u01c4\u01c5\u01c6abcdefgh.txt"},
        {"___A~VDH.TXT"},
        {u8"\u0130stanbul Notes.txt"},
        {"_STA~Q5I.TXT"},
        {u8"\U0001F600 smile.txt"},
        {"___S~S2E.TXT"},
        {u8"\u212aelvin long name.txt"},
        {"_ELV~X0Z.TXT"}},
       {1, 3, 5, 7, 9},
       "8.3"},
      {"Wine's form with another hash, extension or folder",
       {{"aaaaaaaaaa.txt"}, {"AAAA~LLY.TXT"}, {"AAAA~LLZ.TX"}, {"x/AAAA~LLZ.TXT"}},
       {},
       nullptr},
      {"Wine's form of a name that is its own short name",
       {{"readme.txt"}, {"READ~5FU.TXT"}, {"ab~1.txt"}, {"my~notes.txt"}},
       {},
       nullptr},
      {"case in a folder above", {{"Dir/a.txt"}, {"dir/A.TXT"}}, {1}, "only in case"},
      {"the same name twice", {{"a.txt"}, {"a.txt"}}, {1}, "twice"},
      {"a file, then a folder of that name", {{"a"}, {"a/b"}}, {1}, "needs a folder"},
      {"a folder, then a file of that name",
       {{"a/b"}, {"A"}},
       {1},
       "where the archive has a folder"},
      {"a folder entry, then a file", {{"a/", true}, {"a"}}, {1}, "folder"},
      {"folders merge in any case", {{"A/", true}, {"a/x"}, {"a/", true}, {"A/y"}}, {}, nullptr},
      {"different letters", {{u8"\u00e9"}, {u8"\u00e8"}, {"e"}}, {}, nullptr},
      {"bad names and clashes together", {{"aux"}, {"x"}, {"X"}}, {0, 2}, "device name"},
  };
  for (const Case& c : cases) {
    std::vector<name_check::Problem> problems = name_check::CheckEntries(c.entries);
    std::vector<size_t> refused;
    // Collects the index of each refused entry in report order. Only the first reason is checked
    // for its text.
    for (const name_check::Problem& p : problems) refused.push_back(p.index);
    EXPECT_EQ(refused, c.refused) << c.what;
    if (c.problem != nullptr && !problems.empty()) {
      EXPECT_NE(problems[0].problem.find(c.problem), std::string::npos)
          << c.what << ": " << problems[0].problem;
    }
  }
  EXPECT_EQ(name_check::RunProblem("bin\\app.exe"), "");
  // Run names use '\'. Climbing out of the folder, a leading '\' and a drive letter are each
  // refused.
  for (const char* run : {"..\\app.exe", "bin\\..\\..\\app.exe", "\\app.exe", "C:\\app.exe"})
    EXPECT_NE(name_check::RunProblem(run), "") << run;
}

struct RawEntry {
  std::string name;  // as stored; '/' separators
  std::string content;
};

// A ZIP archive holding exactly these names, which the packer itself would refuse to write;
// with `stub`, a package around it whose header runs `run`.
std::string WriteRawArchive(const TempDir& dir, const std::string& file,
                            const std::vector<RawEntry>& entries, const std::string& stub = "",
                            const std::string& run = "run.exe") {
  // The package, or the bare ZIP when `stub` is empty, is written through OutputFile and only
  // committed at the end.
  std::string path = dir / file;
  pack::OutputFile out(path);
  if (!stub.empty()) {
    std::vector<uint8_t> stubBytes = ReadBytes(stub);
    LaunchSettings launch;
    launch.m_strRun = run;
    // The stub and a header naming `run` come first, so the archive follows the segment as in a
    // real package.
    pack::WriteSegment(out, stubBytes, stub, ComposeHeader(launch));
  }
  pack::ZipWriter zip(out);
  for (const RawEntry& e : entries) {
    pack::ZipEntryHeader header;
    header.name = e.name;
    // Every name is flagged as UTF-8 and stored, with compressed size equal to size, so the bytes
    // written are the content itself.
    header.flags = zipformat::kFlagUtf8;
    header.dosDate = static_cast<uint16_t>((44 << 9) | (6 << 5) | 15);  // a date Windows can set
    header.size = header.compressedSize = e.content.size();
    header.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                             static_cast<uInt>(e.content.size())));
    // A name ending in '/' gets the directory attribute. Any other name is an archived file.
    header.externalAttributes =
        e.name.back() == '/' ? platform::kAttrDirectory : platform::kAttrArchive;
    zip.BeginEntry(header);
    zip.WriteData(reinterpret_cast<const uint8_t*>(e.content.data()), e.content.size());
    zip.EndEntry();
  }
  zip.Finish();
  out.Commit();
  return path;
}

// verify, extract and build --zip refuse the same names, each naming the entry; extract still
// writes the good entries.
TEST(Names, VerifyExtractAndBuildRefuseTheSameNames) {
  struct Case {
    std::vector<RawEntry> entries;  // run.exe is added first
    std::string refused;            // the entry named in every report
  };
  const Case cases[] = {
      {{{"nul .txt", "x"}}, "nul .txt"},
      {{{"COM\xC2\xB9.txt", "x"}}, "COM\xC2\xB9.txt"},
      {{{"CONIN$", "x"}}, "CONIN$"},
      {{{"a*b.txt", "x"}}, "a*b.txt"},
      {{{"sub/../../x", "x"}}, "x"},
      {{{"aux", "x"}}, "aux"},
      {{{u8"\u00c9.txt", "1"}, {u8"\u00e9.txt", "2"}}, u8"\u00e9.txt"},
      {{{u8"\u1ec6.txt", "1"}, {u8"\u1ec7.txt", "2"}}, u8"\u1ec7.txt"},
      {{{u8"\u10a0.txt", "1"}, {u8"\u2d00.txt", "2"}}, u8"\u2d00.txt"},
      {{{"AAAAAAAAAAAA.txt", "1"}, {"AAAAAA~1.TXT", "2"}}, "AAAAAA~1.TXT"},
      {{{"aaaaaaaaaa.txt", "1"}, {"AAAA~LLZ.TXT", "2"}}, "AAAA~LLZ.TXT"},
      {{{std::string(300, 'n'), "x"}}, std::string(300, 'n')},
      {{{"a", "file"}, {"a/b", "x"}}, "a/b"},
      {{{"d/", ""}, {"D", "x"}}, "D"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string stub = MakeStub(dir, 1000);
    // run.exe comes first so each case's entries are checked after a good entry, and its
    // extraction can be confirmed.
    std::vector<RawEntry> entries = {{"run.exe", "program"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    std::string package = WriteRawArchive(dir, "pkg.exe", entries, stub);
    // The reports name an entry as the reader sees it: in UTF-8 with the system's separators.
    std::string named = c.refused;
    std::replace(named.begin(), named.end(), '/', platform::kPathSeparator);
    std::ostringstream out, err;
    EXPECT_EQ(pack::VerifyPackage(package, out, err), 1) << c.refused;
    EXPECT_NE(err.str().find(named), std::string::npos) << c.refused << ": " << err.str();

    std::ostringstream xout, xerr;
    // Extraction exits with 1 but still writes run.exe. The reason follows the entry's name and a
    // colon.
    EXPECT_EQ(pack::ExtractPackage(package, dir / "x", xout, xerr), 1) << c.refused;
    EXPECT_NE(xerr.str().find(named + ": "), std::string::npos) << xerr.str();
    EXPECT_EQ(testing_support::ReadText(OsPath(dir / "x", "run.exe")), "program");
    // On Windows a device name exists in every folder and a name that differs only in case
    // names its twin; there the reports are the check.
    if (platform::kPathSeparator == '/') {
      EXPECT_FALSE(platform::PathExists(OsPath(dir / "x", c.refused))) << c.refused;
    }

    pack::BuildRequest request;
    // The same entries as a bare ZIP given to build --zip must be refused, naming the same entry,
    // with no output left behind.
    request.zipPath = WriteRawArchive(dir, "in.zip", entries);
    request.run = "run.exe";
    request.output = dir / "out.exe";
    request.stubPath = stub;
    try {
      pack::BuildPackage(request);
      ADD_FAILURE() << "built with " << c.refused;
    } catch (const pack::PackError& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
    EXPECT_FALSE(platform::PathExists(request.output));
  }
}

#ifndef _WIN32
// A folder holding names Windows takes for one file (only a system that tells them apart can
// hold it) is refused, naming the file.
TEST(Build, FolderWithNamesWindowsTakesForOneIsRefused) {
  struct Case {
    std::vector<std::string> files;  // beside run.exe
    std::string problem;
  };
  const Case cases[] = {
      {{u8"\u1ec6.txt", u8"\u1ec7.txt"}, "only in case"},
      {{u8"sub/\u0531", u8"sub/\u0561"}, "only in case"},
      {{u8"\u01c5", u8"\u01c6"}, "only in case"},
      {{u8"\u24b6.txt", u8"\u24d0.txt"}, "only in case"},
      {{"AAAAAAAAAAAA.txt", "AAAAAA~1.TXT"}, "short (8.3) name"},
      {{"aaaaaaaaaa.txt", "AAAA~LLZ.TXT"}, "short (8.3) name"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> files = c.files;
    files.push_back("run.exe");
    for (const std::string& file : files) {
      const std::string path = dir / ("app/" + file);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // Each file holds its own name as text.
      testing_support::WriteText(path, file);
    }
    pack::BuildRequest request;
    request.appDir = dir / "app";
    request.run = "run.exe";
    request.output = dir / "out.exe";
    request.stubPath = MakeStub(dir, 1000);
    try {
      pack::BuildPackage(request);
      ADD_FAILURE() << "built with " << c.files[0] << " and " << c.files[1];
    } catch (const pack::PackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
    }
    EXPECT_FALSE(platform::PathExists(request.output));
  }
}
#endif

TEST(Build, ZipWithADamagedEntryIsRefused) {
  TempDir dir;
  std::string zip = WriteRawArchive(dir, "in.zip", {{"run.exe", "program"}, {"data.txt", "data"}});
  std::vector<uint8_t> bytes = ReadBytes(zip);
  // 30 header bytes plus the 7 of "run.exe" reach the data; 2 more is the third byte of "program".
  // Flipping 0x20 changes the CRC.
  bytes[30 + 7 + 2] ^= 0x20;  // inside run.exe's stored data
  WriteBytes(zip, bytes);
  pack::BuildRequest request;
  request.zipPath = zip;
  // The damaged entry is not the Run program, so the refusal comes from checking every entry and
  // not only the one to run.
  request.run = "data.txt";
  request.output = dir / "out.exe";
  request.stubPath = MakeStub(dir, 1000);
  try {
    pack::BuildPackage(request);
    ADD_FAILURE() << "a damaged archive was packed";
  } catch (const pack::PackError& e) {
    EXPECT_NE(std::string(e.what()).find("run.exe: Crc mismatched"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(platform::PathExists(request.output));
}

#ifndef _WIN32
// A byte string is valid UTF-8 with no raw control character: what JSON parsers accept.
bool IsCleanUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Below 0x20 only '\n' is allowed: the reports end their lines with it and anything else
      // would be a raw control character.
      if (c < 0x20 && c != '\n') return false;
      ++i;
      continue;
    }
    // A zero length means the bytes at `i` do not form a valid UTF-8 character, which fails the
    // check.
    size_t length = name_check::Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}
#endif

TEST(Messages, NamesAndReasonsArePrintedSafely) {
  TempDir dir;
  std::string stub = MakeStub(dir, 1000);
  // ESC, CR, LF and BEL in one name. Every report must escape each of them.
  const std::string hostile = "red\x1b[31m\r\n\x07.txt";
  std::string package = WriteRawArchive(dir, "pkg.exe",
                                        {{"run.exe", "program"},
                                         {hostile, "x"},
                                         {"\xff\xfe.txt", "y"},
                                         {"caf\xC3\xA9\xC2\xA0\xC2\x9b\xff.txt", "z"}},
                                        stub);
  // A one-byte file to use as an extraction target that is not a folder.
  WriteBytes(dir / "afile", {1});
  // 65536 items, one more than a package may hold. Only their names are filled in.
  std::vector<pack::SourceItem> many(65536);
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "f" + std::to_string(i);

  struct Case {
    const char* what;
    std::function<int(std::ostream&, std::ostream&)> run;
    int code;
    // The expected text may appear in either stream, since out and err are joined before the
    // search.
    std::string expected;  // in standard output and error together
  };
  const Case cases[] = {
      {"inspect escapes control characters",
       [&](std::ostream& o, std::ostream& e) { return pack::InspectPackage(package, false, o, e); },
       0, "red\\x1b[31m\\r\\n\\x07.txt"},
      {"verify escapes them in its reasons",
       [&](std::ostream& o, std::ostream& e) { return pack::VerifyPackage(package, o, e); }, 1,
       "red\\x1b[31m\\r\\n\\x07.txt: the name holds a control character"},
      {"inspect --json escapes control characters",
       [&](std::ostream& o, std::ostream& e) { return pack::InspectPackage(package, true, o, e); },
       0, "\"red\\u001b[31m\\r\\n\\u0007.txt\""},
      {"extract into a file says why",
       [&](std::ostream& o, std::ostream& e) {
         return pack::ExtractPackage(package, dir / "afile", o, e);
       },
       1, "afile: is not a folder"},
#ifndef _WIN32  // (on Windows every byte is a character of the ANSI code page)
      {"inspect --json escapes bytes that are not UTF-8 as their Latin-1 reading",
       [&](std::ostream& o, std::ostream& e) { return pack::InspectPackage(package, true, o, e); },
       0, "\"\\u00ff\\u00fe.txt\""},
      {"inspect keeps UTF-8 names and escapes stray bytes",
       [&](std::ostream& o, std::ostream& e) { return pack::InspectPackage(package, false, o, e); },
       0, "caf\xC3\xA9\xC2\xA0\\xc2\\x9b\\xff.txt"},
#endif
      {"more than 65535 entries names the folder",
       [&](std::ostream&, std::ostream& e) {
         try {
           // CheckTree reports through an exception. Turning it into a line on the error stream
           // and exit code 1 lets it share the checks below.
           pack::CheckTree("appdir", many);
         } catch (const pack::PackError& error) {
           e << error.what() << '\n';
           return 1;
         }
         return 0;
       },
       1, "appdir: holds 65536 files and folders; a package holds at most 65535"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(c.run(out, err), c.code) << c.what << "\n" << err.str();
    std::string all = out.str() + err.str();
    EXPECT_NE(all.find(c.expected), std::string::npos) << c.what << ":\n" << all;
#ifndef _WIN32  // (ANSI text there)
    // Every output must be valid UTF-8 with no raw control character but newline, and must never
    // contain a raw ESC.
    EXPECT_TRUE(IsCleanUtf8(all)) << c.what << ":\n" << all;
#endif
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << c.what;
  }
}

}  // namespace

namespace {

// Sizes read in three figures at most and change unit where the rounding would show four.
TEST(BuildReport, SizesAndDurationsAsPeopleReadThem) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},         {1, "1 byte"},
      {999, "999 bytes"},     {1000, "1.00 KB"},
      {99949, "99.9 KB"},     {999499, "999 KB"},
      {999500, "1.00 MB"},    {23672675, "23.7 MB"},
      {999500000, "1.00 GB"}, {UINT64_MAX, "18446744074 GB"}};
  for (const auto& [bytes, shown] : sizes) EXPECT_EQ(pack::HumanSize(bytes), shown) << bytes;
  // 59.96 s rounds to 60.0 and so becomes 1:00. A negative duration is shown as 0.0 s.
  const std::pair<double, const char*> times[] = {{0, "0.0 s"},  {12.34, "12.3 s"}, {59.96, "1:00"},
                                                  {125, "2:05"}, {3725, "1:02:05"}, {-1, "0.0 s"}};
  for (const auto& [seconds, shown] : times)
    EXPECT_EQ(pack::HumanDuration(seconds), shown) << seconds;
}

// The rate and the time left are the average so far, and no guess before there is something to
// average: nothing done, under half a second, or a pace that would take days.
TEST(BuildReport, ProgressLineEstimatesOnlyFromWhatItHasSeen) {
  const struct {
    uint64_t done, total;
    double elapsed;
    const char* tail;  // after the sizes
  } cases[] = {
      {0, 200000000, 0.0, "-- MB/s  --:-- left"},
      {0, 200000000, 3.0, "-- MB/s  --:-- left"},
      {50000000, 200000000, 0.2, "-- MB/s  --:-- left"},
      {50000000, 200000000, 5.0, "10.0 MB/s  0:15 left"},
      {200000000, 200000000, 40.0, "5.00 MB/s  0:00 left"},
      {300000000, 200000000, 40.0, "5.00 MB/s  0:00 left"},  // more than the total counts as all
      {1, 200000000, 1.0, "1 byte/s  --:-- left"},
      {1, 0, 1.0, "-- MB/s  --:-- left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    const std::string line = pack::ProgressLine(c.done, c.total, c.elapsed);
    EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail) << line;
    EXPECT_EQ(line.front(), '[') << line;
  }
  // The bar is 30 characters wide. 25% of 30 is 7.5, which is shown as 7 '#' and 23 '-'.
  EXPECT_EQ(pack::ProgressLine(50000000, 200000000, 5.0),
            "[#######-----------------------]  25%  50.0 MB of 200 MB  10.0 MB/s  0:15 left");
}

}  // namespace
