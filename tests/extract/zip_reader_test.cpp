/*
 * Tests the zip reader, and the ExtractAll and TestAll runs built on it, against archives that
 * zip_test::Build assembles in memory, each with one fault or edge case planted. Most tests open a
 * fresh reader through Open, catch the raised cause with CauseOf, and compare the files left in a
 * TempDir through Tree, so a failure must also leave nothing behind. The Recorder callback logs
 * pieces, totals and begun entries, and it can request a stop at a chosen piece or run code
 * mid-entry. Cause numbers are the ones listed in the first test's table.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "zip_builder.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

using testing_support::TempDir;
using zip_test::Build;
using zip_test::Bytes;
using zip_test::Entry;
using zip_test::Options;
using zip_test::Pattern;

namespace {

// This file runs twice: as it is, entries that fit the budget are decoded whole with libdeflate;
// built with LP_STREAM_ONLY, every entry goes through zlib's stream. Both must behave alike.
class TestReader : public ::ZipReader {
 public:
  TestReader() {
#ifdef LP_STREAM_ONLY
    SetWholeEntryBudget(0);
#endif
  }
};
using ZipReader = TestReader;

// Each call hands the reader a new MemoryZipSource over the archive bytes. The same reader can be
// opened again this way, even after ExtractAll has closed it.
void Open(ZipReader& reader, const std::vector<uint8_t>& archive) {
  reader.OpenArchive(std::make_unique<MemoryZipSource>(archive));
}

// The cause a call raises, 0 when it raises nothing.
int CauseOf(const std::function<void()>& call) {
  // Only CZipException is caught here, and its m_iCause is returned; any other exception type
  // propagates to the caller.
  try {
    call();
  } catch (const CZipException& e) {
    return e.m_iCause;
  }
  return 0;
}

// The reader lives only for this call, so each case starts from an unopened reader.
int OpenCause(const std::vector<uint8_t>& archive) {
  ZipReader reader;
  return CauseOf([&] { Open(reader, archive); });
}

// Every file and folder below the folder, relative, with "/" separators.
std::set<std::string> Tree(const TempDir& dir) {
  // A sorted set, so comparisons ignore the order of the directory walk. Folders are listed as
  // well as files: "root/a/b.txt" also brings "root" and "root/a".
  std::set<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path()))
    names.insert(std::filesystem::relative(item.path(), dir.path()).generic_string());
  return names;
}

// The reader reports entry names with the platform separator, both to BeginEntry and in failure
// reports, so the expected names go through this.
std::string Native(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '/') c = platform::kPathSeparator;
  return out;
}

// A callback that logs every call: pieces holds each OnProgress count, totals each SetEntryTotal
// value and begun each BeginEntry name. The base BeginEntry still runs, so the base fields
// m_szDestination and m_uTotalSoFar stay filled for the tests to check.
struct Recorder : ExtractionCallback {
  std::vector<uint32_t> pieces;
  std::vector<uint32_t> totals;
  std::vector<std::string> begun;
  int ended = 0;
  size_t stopAtPiece = 0;  // 1-based; 0 never stops
  std::function<void()> during;

  // during runs before the stop check, so it sees the piece just recorded. A false return asks the
  // reader to stop. With stopAtPiece 2, the first call returns true and the second returns false.
  bool OnProgress(uint32_t count) override {
    pieces.push_back(count);
    if (during) during();
    return pieces.size() != stopAtPiece;
  }
  void BeginEntry(const std::string& name, const std::string& destination) override {
    ExtractionCallback::BeginEntry(name, destination);
    begun.push_back(name);
  }
  void SetEntryTotal(uint32_t total) override { totals.push_back(total); }
  void EndEntry() override { ++ended; }
};

// Each cause in the table maps to fixed text. Cause 3 has no text of its own and falls back to
// "Unknown error". Both DescribeError and GetErrorMessage must give the same text, and the file
// name is kept.
TEST(ZipException, EveryCauseHasItsText) {
  const std::vector<std::pair<int, std::string>> table = {
      {101, "Damaged or not a zip file"},
      {102, "Crc mismatched"},
      {103, "No disk-spanning callback functor set"},
      {104, "Disk change aborted"},
      {105, "Action aborted"},
      {106, "Action aborted safely"},
      {107, "The device selected for the disk spanning archive is non removable"},
      {108, "Limit of the maximum volumes reached (999)"},
      {109, "The filename of the file being added to the archive is too long"},
      {110, "Incorrect password set for the file being decrypted"},
      {111, "During testing found the directory with the size greater than 0"},
      {112, "Internal error"},
      {115, "Cannot create the file for the specified platform"},
      {116,
       "The central directory was not found in the archive (or you were trying to open not the "
       "last disk of a multi-disk archive)"},
      {120, "The file name in the archive is not a safe name inside the destination folder"},
      {121, "The file name in the archive cannot be represented in the system's code page"},
      {122, "The data of the file overlap other data in the archive"},
      {500, "Zlib Library error (end of stream)"},
      {503, "Zlib library error (stream error)"},
      {504, "Zlib library error (data error)"},
      {505, "Not enough memory"},
      {506, "Zlib library error (buffer error)"},
      {507, "Zlib library error (version error)"},
      {1, "Not super-user"},
      {2, "No such file or directory"},
      {13, "Permission denied"},
      {28, "No space left on device"},
      {30, "Read-only file system"},
      {3, "Unknown error"},
  };
  for (const auto& [cause, text] : table) {
    CZipException e(cause, "a.zip");
    EXPECT_EQ(e.DescribeError(), text) << cause;
    EXPECT_EQ(e.GetErrorMessage(), text) << cause;
    EXPECT_EQ(e.m_szFileName, "a.zip");
  }
  // Cause 113 wraps the system message of m_uSystemError in its own sentence.
  CZipException removing(113);
  removing.m_uSystemError = 2;
  EXPECT_EQ(removing.DescribeError(),
            "Error while removing a file (" + platform::SystemErrorMessage(2) + ")");
  // For generic cause 100 the order is: the system error when set, otherwise the errno text,
  // otherwise "Unknown error". The system error set afterwards takes precedence over errno 17.
  CZipException generic(100);
  generic.m_uSystemError = 0;
  generic.m_iErrno = 0;
  EXPECT_EQ(generic.DescribeError(), "Unknown error");
  generic.m_iErrno = 17;
  EXPECT_EQ(generic.DescribeError(), "File exists");
  generic.m_uSystemError = 2;
  EXPECT_EQ(generic.DescribeError(), platform::SystemErrorMessage(2));
  // Cause 502 has no table text, so its errno is described instead.
  CZipException zlibErrno(502);
  zlibErrno.m_iErrno = 9;
  EXPECT_EQ(zlibErrno.DescribeError(), "Bad file number");
}

// The start offset is where the archive's own bytes begin after any prepended data. Extracting the
// second entry shows that offsets are resolved relative to that start.
TEST(OpenArchive, FindsTheEndRecordAndTheArchiveStart) {
  const std::vector<Entry> two = {{"a.txt", Bytes("alpha")}, {"b.txt", Bytes("beta")}};
  std::string longComment(65535, 'c');
  struct Case {
    const char* what;
    std::vector<uint8_t> prefix;
    std::string comment;
    uint64_t start;
  };
  // The third prefix is 14 bytes and holds signatures of its own, yet the start is still 14, so
  // signatures before the real records are not taken. The last case puts 40,000 bytes on each side
  // of the central directory.
  const std::vector<Case> cases = {
      {"plain", {}, "", 0},
      {"prepended data", std::vector<uint8_t>(100123, 0xCC), "", 100123},
      {"prepended data holding a zip signature", Bytes("PK\x05\x06 stub PK\x03\x04"), "", 14},
      {"longest comment", {}, longComment, 0},
      {"comment across a search block", std::vector<uint8_t>(40000, 1), std::string(40000, 'x'),
       40000},
  };
  for (const Case& c : cases) {
    Options options;
    options.prefix = c.prefix;
    options.comment = c.comment;
    ZipReader reader;
    Open(reader, Build(two, options));
    EXPECT_EQ(reader.GetArchiveStartOffset(), c.start) << c.what;
    // Both entries must be listed whatever sits before or after them.
    ASSERT_EQ(reader.GetEntryCount(), 2) << c.what;
    TempDir dir;
    EXPECT_TRUE(reader.ExtractEntry(1, dir.str())) << c.what;
    EXPECT_EQ(testing_support::ReadText(dir / "b.txt"), "beta") << c.what;
  }
}

TEST(OpenArchive, RefusesWhatIsNotASingleReadableArchive) {
  const std::vector<Entry> one = {{"a.txt", Bytes("alpha")}};
  const std::vector<uint8_t> good = Build(one);
  auto with = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  // An end record without a comment is the last 22 bytes, so end is its offset. end+4 is its disk
  // number, end+12 the low bytes of the central directory size and end+20 the comment length.
  // end-51 is the first byte of the single central record: 46 fixed bytes plus the 5-byte name
  // "a.txt".
  const size_t end = good.size() - 22;
  // The longest comment plus one trailing byte puts the record just past the reach of the backward
  // search, so the archive is not found (116) instead of being reported as damaged.
  Options farComment;
  farComment.comment = std::string(65535, 'c');
  farComment.trailer = {'!'};  // the record now starts 65,558 bytes before the end
  Options pastCd;
  // Offset 1000 lies beyond the end record of this small archive.
  pastCd.cdOffset = 1000;
  Entry sameOffset("b", Bytes("2"));
  // This makes the second entry's central record point at the first entry's local header.
  sameOffset.centralOffset = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int cause;
  };
  // 116 means no end record was found at all. 101 means one was found but what it describes does
  // not hold together: a cut record, a comment length past the end, a bad signature, a zero
  // directory size, a second disk or a shared offset.
  const std::vector<Case> cases = {
      {"empty source", {}, 116},
      {"not a zip", Bytes("just some text, long enough to search through"), 116},
      {"record beyond the search window", Build(one, farComment), 116},
      {"record cut short", with([&](auto& b) { b.resize(end + 10); }), 101},
      {"comment cut short", with([&](auto& b) { b[end + 20] = 5; }), 101},
      {"central directory beyond the record", Build(one, pastCd), 101},
      {"bad central signature", with([&](auto& b) { b[end - 51] ^= 0xFF; }), 101},
      {"entries without a directory", with([&](auto& b) { b[end + 12] = b[end + 13] = 0; }), 101},
      {"second disk", with([&](auto& b) { b[end + 4] = 1; }), 101},
      {"two entries at one offset", Build({Entry("a", Bytes("1")), sameOffset}), 101},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenCause(c.bytes), c.cause) << c.what;

  // An archive with no entries opens. Index 0 is then out of range, and GetEntryInfo returns false
  // instead of raising.
  ZipReader reader;
  Open(reader, Build(std::vector<Entry>{}));
  EXPECT_EQ(reader.GetEntryCount(), 0);
  ZipEntryInfo info;
  EXPECT_FALSE(reader.GetEntryInfo(info, 0));
}

TEST(OpenArchive, NumbersEntriesInTheOrderOfTheirData) {
  // The central records are written in reverse, yet the reader numbers entries by the position of
  // their data, so index 0 is still "first".
  Options reversed;
  reversed.reverseCentral = true;
  ZipReader reader;
  Open(reader,
       Build({{"first", Bytes("1")}, {"second", Bytes("2")}, {"third", Bytes("3")}}, reversed));
  std::vector<std::string> names;
  ZipEntryInfo info;
  for (uint16_t i = 0; i < reader.GetEntryCount(); ++i) {
    ASSERT_TRUE(reader.GetEntryInfo(info, i));
    names.push_back(info.m_szFileName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
  // Closing empties the entry list, so no index resolves afterwards.
  reader.CloseArchive();
  EXPECT_EQ(reader.GetEntryCount(), 0);
  EXPECT_FALSE(reader.GetEntryInfo(info, 0));
}

TEST(OpenArchive, MissingFileRaisesAFileException) {
  TempDir dir;
  ZipReader reader;
  // A path that cannot be opened raises CFileException, not a zip cause. The same reader then
  // opens a file-backed archive, and ExtractEntry creates the missing "out" folder.
  EXPECT_THROW(reader.OpenArchive(dir / "missing.zip"), CFileException);
  testing_support::WriteBytes(dir / "a.zip", Build({{"x", Bytes("file source")}}));
  reader.OpenArchive(dir / "a.zip");
  EXPECT_TRUE(reader.ExtractEntry(0, dir / "out"));
  EXPECT_EQ(testing_support::ReadText(dir / Native("out/x")), "file source");
}

TEST(EntryInfo, FolderTestFollowsTheSystemThatMadeTheEntry) {
  struct Case {
    uint16_t madeBy;
    uint32_t external;
    const char* name;
    bool folder;
    uint32_t attributes;
  };
  // The upper byte of madeBy picks the system. DOS and NTFS attributes are taken as stored. A Unix
  // or Mac mode in the upper 16 bits of external maps to 0x10 for a directory and to 0x01 for a
  // mode without write bits (0444). An unknown system ignores the attributes and goes by a
  // trailing slash.
  const std::vector<Case> cases = {
      {0x0014, 0x10, "dir", true, 0x10},                // MS-DOS directory bit
      {0x0014, 0x00, "dir/", true, 0x00},               // no attributes, trailing separator
      {0x0014, 0x20, "file/", false, 0x20},             // attributes say file
      {0x0A14, 0x21, "ntfs.txt", false, 0x21},          // NTFS taken as it is
      {0x0314, 0040755u << 16, "unixdir", true, 0x10},  // Unix directory mode
      {0x0314, 0100444u << 16, "ro.txt", false, 0x01},  // Unix read-only file
      {0x0314, 0100644u << 16, "rw.txt", false, 0x00},
      {0x0714, 0040755u << 16, "macdir", true, 0x10},
      {0x1314, 0x10, "other", false, 0x00},  // unknown system: the name decides
      {0x1314, 0x00, "other/", true, 0x10},
  };
  for (const Case& c : cases) {
    Entry e{c.name, {}};
    e.madeBy = c.madeBy;
    e.external = c.external;
    ZipReader reader;
    Open(reader, Build({e}));
    ZipEntryInfo info;
    ASSERT_TRUE(reader.GetEntryInfo(info, 0));
    EXPECT_EQ(info.IsFolderEntry(), c.folder) << c.name;
    EXPECT_EQ(info.GetSystemAttributes(), c.attributes) << c.name;
  }
}

TEST(ExtractEntry, WritesFilesAndFoldersWithTheirProgress) {
  // The Unix directory mode makes this a folder entry.
  Entry folder{"sub/", {}};
  folder.external = 0040755u << 16;
  Entry exact{"sub/exact.bin", Pattern(65536)};
  // The third field 0 selects the stored method. The 65,537 bytes come out as one full 65,536-byte
  // piece and a 1-byte piece.
  Entry more{"sub/deeper/more.bin", Pattern(65537, 2), 0};
  Entry empty{"empty.txt", {}};
  ZipReader reader;
  Open(reader, Build({folder, exact, more, empty}));
  Recorder recorder;
  reader.SetProgressCallback(&recorder);
  TempDir dir;
  const std::string out = dir.str() + platform::kPathSeparator;  // a trailing separator is dropped

  // A folder entry is begun, given a total of 0 and ended, but it reports no pieces. Its
  // destination is the folder inside the output path.
  EXPECT_TRUE(reader.ExtractEntry(0, out));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sub"));
  EXPECT_EQ(recorder.totals, std::vector<uint32_t>{0});
  EXPECT_TRUE(recorder.pieces.empty());
  EXPECT_EQ(recorder.m_szDestination, dir / "sub");
  EXPECT_EQ(recorder.m_iKind, 8);

  EXPECT_TRUE(reader.ExtractEntry(1, out));
  EXPECT_EQ(recorder.pieces, std::vector<uint32_t>{65536}) << "one piece for 65,536 bytes";
  // The base callback keeps a running total, here equal to the single piece.
  EXPECT_EQ(recorder.m_uTotalSoFar, 65536u);
  EXPECT_EQ(testing_support::ReadBytes(dir / Native("sub/exact.bin")), exact.data);

  recorder.pieces.clear();
  EXPECT_TRUE(reader.ExtractEntry(2, out));
  EXPECT_EQ(recorder.pieces, (std::vector<uint32_t>{65536, 1}));
  EXPECT_EQ(testing_support::ReadBytes(dir / Native("sub/deeper/more.bin")), more.data);

  recorder.pieces.clear();
  // An empty file is created and reports only a total of 0, with no pieces.
  EXPECT_TRUE(reader.ExtractEntry(3, out));
  EXPECT_TRUE(recorder.pieces.empty());
  EXPECT_TRUE(testing_support::ReadBytes(dir / "empty.txt").empty());
  EXPECT_EQ(recorder.begun, (std::vector<std::string>{Native("sub/"), Native("sub/exact.bin"),
                                                      Native("sub/deeper/more.bin"), "empty.txt"}));
  EXPECT_EQ(recorder.totals, (std::vector<uint32_t>{0, 65536, 65537, 0}));
  // EndEntry runs once per entry, for folders and empty files as well.
  EXPECT_EQ(recorder.ended, 4);

  // A small buffer gives small pieces; without full path only the last component is used.
  recorder.pieces.clear();
  // The arguments after the destination are the full-path flag, a replacement name and a buffer
  // size. With 30,000 bytes, the 65,537-byte entry comes out as 30,000 + 30,000 + 5,537. Without
  // the full path, the file lands directly in "flat".
  EXPECT_TRUE(reader.ExtractEntry(2, dir / "flat", false, nullptr, 30000));
  EXPECT_EQ(recorder.pieces, (std::vector<uint32_t>{30000, 30000, 5537}));
  EXPECT_EQ(testing_support::ReadBytes(dir / Native("flat/more.bin")), more.data);
  EXPECT_TRUE(reader.ExtractEntry(3, dir.str(), true, "renamed.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "renamed.txt"));
  // A zero buffer makes ExtractEntry return false without raising, and so does index 4, one past
  // the last entry.
  EXPECT_FALSE(reader.ExtractEntry(3, dir.str(), true, nullptr, 0));
  EXPECT_FALSE(reader.ExtractEntry(4, dir.str()));
}

TEST(ExtractEntry, SetsTheTimeAndTheAttributes) {
  // A Unix mode with no write bit (0444) and DOS attribute 0x21 both end up read-only. 0x22 must
  // set hidden, checked only on Windows, and 0x20 alone sets neither attribute.
  Entry unixReadOnly{"ro-unix.txt", Bytes("r")};
  unixReadOnly.external = 0100444u << 16;
  Entry dosReadOnly{"ro-dos.txt", Bytes("d")};
  dosReadOnly.madeBy = 0x0014;
  dosReadOnly.external = 0x21;
  // Written in many pieces: the time must outlast every write.
  Entry writable{"rw.txt", std::vector<uint8_t>(300000, 'w'), 0};
  writable.time = (9 << 11) | (30 << 5) | 10;  // 09:30:20
  writable.date = (44 << 9) | (7 << 5) | 15;   // 2024-07-15
  Entry dosHidden{"hidden.txt", Bytes("h")};
  dosHidden.madeBy = 0x0014;
  dosHidden.external = 0x22;
  Entry dosArchive{"archive.txt", Bytes("a")};
  dosArchive.madeBy = 0x0014;
  dosArchive.external = 0x20;
  ZipReader reader;
  Open(reader, Build({unixReadOnly, dosReadOnly, writable, dosHidden, dosArchive}));
  TempDir dir;
  // All five entries are extracted before any attribute or time is read.
  for (uint16_t i = 0; i < 5; ++i) EXPECT_TRUE(reader.ExtractEntry(i, dir.str()));
  EXPECT_NE(platform::GetAttributes(dir / "ro-unix.txt") & platform::kAttrReadOnly, 0u);
  EXPECT_NE(platform::GetAttributes(dir / "ro-dos.txt") & platform::kAttrReadOnly, 0u);
  EXPECT_EQ(platform::GetAttributes(dir / "rw.txt") & platform::kAttrReadOnly, 0u);
  EXPECT_EQ(platform::GetAttributes(dir / "archive.txt") & platform::kAttrReadOnly, 0u);
#ifdef _WIN32
  EXPECT_NE(platform::GetAttributes(dir / "hidden.txt") & platform::kAttrHidden, 0u);
  EXPECT_EQ(platform::GetAttributes(dir / "archive.txt") & platform::kAttrHidden, 0u);
#endif
  // Rebuilds 2024-07-15 09:30:20 as a tm: tm_year counts from 1900 and tm_mon from 0. tm_isdst -1
  // lets mktime decide daylight saving, so the entry time is read as local time.
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 6;
  local.tm_mday = 15;
  local.tm_hour = 9;
  local.tm_min = 30;
  local.tm_sec = 20;
  local.tm_isdst = -1;
  EXPECT_EQ(platform::GetModifiedTime(dir / "rw.txt"), static_cast<int64_t>(std::mktime(&local)));
  EXPECT_EQ(testing_support::ReadBytes(dir / "rw.txt"), writable.data);
}

TEST(ExtractEntry, StopRequestsEndTheEntryAndLeaveNoFile) {
  struct Case {
    const char* what;
    size_t size;
    size_t stopAt;
    int cause;
  };
  // Default pieces are 65,536 bytes, so 150,000 bytes arrive as 65,536, 65,536 and 18,928. A stop
  // on an entry's last piece raises 106 ("aborted safely") and a stop on any earlier piece raises
  // 105. 131,072 bytes stopped at piece 1 still have a full piece to come, so that stop gives 105.
  const std::vector<Case> cases = {
      {"stop on the only piece of a full buffer", 65536, 1, 106},
      {"stop on the last piece", 150000, 3, 106},
      {"stop on an earlier piece", 150000, 2, 105},
      {"stop on the first of two full pieces", 131072, 1, 105},
  };
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, Build({{"big.bin", Pattern(c.size)}, {"next.txt", Bytes("next")}}));
    Recorder recorder;
    recorder.stopAtPiece = c.stopAt;
    reader.SetProgressCallback(&recorder);
    TempDir dir;
    try {
      reader.ExtractEntry(0, dir.str());
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.m_iCause, c.cause) << c.what;
      // The exception names the destination path of the file that was being written.
      EXPECT_EQ(e.m_szFileName, dir / "big.bin") << c.what;
    }
    // EndEntry still runs for a stopped entry.
    EXPECT_EQ(recorder.ended, 1) << c.what;
    EXPECT_TRUE(Tree(dir).empty()) << c.what << ": a stopped entry leaves no file";
    // With the stop cleared, the same reader extracts the next entry, which shows that the stopped
    // one did not stay open.
    recorder.stopAtPiece = 0;
    EXPECT_TRUE(reader.ExtractEntry(1, dir.str())) << c.what;
    EXPECT_NO_THROW(reader.CloseArchive());
  }
}

TEST(ExtractEntry, PasswordsAndTheCheckByte) {
  // The fields after the data are the method, the password and the data-descriptor flag. The
  // streamed entry is stored and carries a descriptor.
  Entry locked{"locked.txt", Pattern(5000), 8, "secret"};
  Entry streamed{"streamed.bin", Pattern(3000, 3), 0, "secret", true};  // time check byte
  Entry plain{"plain.txt", Bytes("open")};
  const auto archive = Build({locked, streamed, plain});
  struct Case {
    const char* what;
    const char* password;
    bool extracts;
  };
  const std::vector<Case> cases = {
      {"right password", "secret", true},
      {"wrong password", "Secret", false},
      {"no password", nullptr, false},
      {"empty password", "", false},
  };
  // SetPassword accepts a null, empty or plain ASCII password. Any password other than the exact
  // "secret", including one differing only in case, makes both locked entries raise 110 and create
  // no file. The plain entry extracts regardless.
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, archive);
    EXPECT_TRUE(reader.SetPassword(c.password)) << c.what;
    TempDir dir;
    for (uint16_t i = 0; i < 2; ++i) {
      const int cause = CauseOf([&] { reader.ExtractEntry(i, dir.str()); });
      EXPECT_EQ(cause, c.extracts ? 0 : 110) << c.what << " " << i;
    }
    EXPECT_TRUE(reader.ExtractEntry(2, dir.str())) << c.what;
    if (c.extracts) {
      EXPECT_EQ(Tree(dir), (std::set<std::string>{"locked.txt", "streamed.bin", "plain.txt"}));
      EXPECT_EQ(testing_support::ReadBytes(dir / "locked.txt"), locked.data);
      EXPECT_EQ(testing_support::ReadBytes(dir / "streamed.bin"), streamed.data);
    } else {
      EXPECT_EQ(Tree(dir), std::set<std::string>{"plain.txt"}) << c.what << ": nothing created";
    }
  }
  ZipReader reader;
  Open(reader, archive);
  EXPECT_FALSE(reader.SetPassword("caf\xC3\xA9")) << "8-bit passwords are refused and cleared";
  // TestEntry reports the same password cause as extraction.
  EXPECT_EQ(CauseOf([&] { reader.TestEntry(0); }), 110);
}

TEST(ExtractEntry, PasswordCannotChangeWhileAnEntryIsRead) {
  ZipReader reader;
  Open(reader, Build({{"a.bin", Pattern(1000)}}));
  Recorder recorder;
  bool accepted = true;
  // The password change is tried from inside the progress callback, while the entry is open. It is
  // refused there and accepted once ExtractEntry has returned.
  recorder.during = [&] { accepted = reader.SetPassword("x"); };
  reader.SetProgressCallback(&recorder);
  TempDir dir;
  EXPECT_TRUE(reader.ExtractEntry(0, dir.str()));
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(reader.SetPassword("x"));
}

TEST(ExtractEntry, DataDescriptors) {
  struct Case {
    const char* what;
    Entry entry;
    int cause;
  };
  // After the method come the password (empty, so none), the descriptor flag and whether the
  // descriptor carries its signature.
  Entry signedDescriptor{"s.txt", Pattern(777), 8, "", true, true};
  Entry bareDescriptor{"b.txt", Pattern(777), 0, "", true, false};
  Entry wrongDescriptor{"w.txt", Pattern(777), 8, "", true, true};
  // A descriptor CRC that differs from the central record counts as damage (101), not as a CRC
  // mismatch (102). This holds with and without the signature, and TestEntry reports the same
  // cause.
  wrongDescriptor.descriptorCrc = 1234;
  Entry wrongBare{"wb.txt", Pattern(777), 8, "", true, false};
  wrongBare.descriptorCrc = 1234;
  const std::vector<Case> cases = {{"with signature", signedDescriptor, 0},
                                   {"without signature", bareDescriptor, 0},
                                   {"not matching", wrongDescriptor, 101},
                                   {"not matching, no signature", wrongBare, 101}};
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, Build({c.entry}));
    TempDir dir;
    EXPECT_EQ(CauseOf([&] { reader.ExtractEntry(0, dir.str()); }), c.cause) << c.what;
    if (c.cause == 0) {
      EXPECT_EQ(testing_support::ReadBytes(dir / c.entry.name), c.entry.data) << c.what;
    } else {
      EXPECT_TRUE(Tree(dir).empty()) << c.what;
    }
    EXPECT_EQ(CauseOf([&] { reader.TestEntry(0); }), c.cause) << c.what;
  }
}

// A damaged entry raises its cause, leaves no file, and does not stop the next entry or the
// closing of the archive.
TEST(ExtractEntry, DamagedEntriesLeaveNothingAndDoNotBlockTheRest) {
  struct Case {
    const char* what;
    Entry entry;
    int cause;
  };
  // 100,000 bytes of pattern data, enough for several pieces. Method 8 deflates and method 0
  // stores.
  auto entry = [](uint16_t method) { return Entry{"bad.bin", Pattern(100000, 7), method}; };
  Entry badCrc = entry(8);
  badCrc.crc = 0xDEADBEEF;
  Entry badData = entry(8);
  badData.corruptData = true;
  Entry larger = entry(8);  // inflates beyond the declared size
  larger.uncompressedSize = 99999;
  Entry smaller = entry(8);
  smaller.uncompressedSize = 100001;
  Entry storedSize = entry(0);
  storedSize.uncompressedSize = 99999;
  Entry localMismatch = entry(8);
  localMismatch.localCrc = 1;
  Entry method = entry(8);
  method.localMethod = 12;
  Entry badStoredCrc = entry(0);
  badStoredCrc.crc = 7;
  // Only a CRC that fails against the data gives 102. Corrupt deflate data shows up as the zlib
  // data error 504. Every disagreement between the sizes, the local header and the central record
  // gives 101.
  const std::vector<Case> cases = {
      {"crc mismatch", badCrc, 102},
      {"stored crc mismatch", badStoredCrc, 102},
      {"damaged deflate data", badData, 504},
      {"more data than declared", larger, 101},
      {"less data than declared", smaller, 101},
      {"stored sizes disagree", storedSize, 101},
      {"local header disagrees", localMismatch, 101},
      {"local method disagrees", method, 101},
  };
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, Build({c.entry, {"good.txt", Bytes("good")}}));
    TempDir dir;
    EXPECT_EQ(CauseOf([&] { reader.ExtractEntry(0, dir.str()); }), c.cause) << c.what;
    EXPECT_EQ(CauseOf([&] { reader.TestEntry(0); }), c.cause) << c.what;
    // SetPassword is refused while an entry is open, so its success shows that the failed entry
    // was closed.
    EXPECT_TRUE(reader.SetPassword("after")) << c.what << ": no entry left open";
    EXPECT_TRUE(reader.ExtractEntry(1, dir.str())) << c.what;
    EXPECT_EQ(Tree(dir), std::set<std::string>{"good.txt"}) << c.what;
    EXPECT_NO_THROW(reader.CloseArchive()) << c.what;
  }
}

TEST(ExtractEntry, WriteFailuresRaiseFileExceptionsAndLeaveNoFile) {
  ZipReader reader;
  Open(reader, Build({{"taken", Bytes("data")}, {"ok.txt", Bytes("ok")}}));
  TempDir dir;
  // A folder where the file belongs makes the file creation fail with CFileException. The folder
  // is left in place, and the next entry still extracts.
  std::filesystem::create_directory(dir.path() / "taken");
  EXPECT_THROW(reader.ExtractEntry(0, dir.str()), CFileException);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken"));
  EXPECT_TRUE(reader.ExtractEntry(1, dir.str()));
}

#ifndef _WIN32
// A write that fails part-way (here: beyond the process's file size limit) leaves no file.
TEST(ExtractEntry, AFailedWriteLeavesNoPartialFile) {
  ZipReader reader;
  Open(reader, Build({{"big.bin", Pattern(300000)}, {"small.txt", Bytes("small")}}));
  TempDir dir;
  rlimit saved{};
  // RLIMIT_FSIZE caps files at 100,000 bytes, below the 300,000-byte entry. Ignoring SIGXFSZ makes
  // the oversized write fail with an error instead of ending the process. Both settings are
  // restored before the next extraction writes anything.
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &limited);
  bool raised = false;
  try {
    reader.ExtractEntry(0, dir.str());
  } catch (const CFileException& e) {
    raised = true;
    // The file exception names the file that was being written.
    EXPECT_EQ(e.m_strFileName, dir / "big.bin");
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(raised);
  EXPECT_TRUE(reader.ExtractEntry(1, dir.str()));
  EXPECT_EQ(Tree(dir), std::set<std::string>{"small.txt"});
}
#endif

TEST(ExtractEntry, OverlappingDataIsRefused) {
  // The second entry's central record points into the first entry's data: its data would be
  // read twice (the trick of overlapping zip bombs).
  Entry first{"first.bin", Pattern(4000)};
  Entry second{"second.bin", Pattern(4000, 5)};
  auto archive = Build({first, second});
  // A first reader only supplies the first entry's compressed size.
  ZipReader probe;
  Open(probe, archive);
  ZipEntryInfo a;
  probe.GetEntryInfo(a, 0);
  Entry overlapping = second;
  // A local header is 30 bytes and "first.bin" is 9, so this offset lands ten bytes before the end
  // of the first entry's compressed data.
  overlapping.centralOffset = 30 + 9 + a.m_uComprSize - 10;  // inside the first's data
  archive = Build({first, overlapping});
  ZipReader reader;
  Open(reader, archive);
  TempDir dir;
  // The overlap is refused for the first entry too, with cause 122. The second fails with some
  // nonzero cause, and no file is left.
  EXPECT_EQ(CauseOf([&] { reader.ExtractEntry(0, dir.str()); }), 122);
  EXPECT_NE(CauseOf([&] { reader.ExtractEntry(1, dir.str()); }), 0);
  EXPECT_TRUE(Tree(dir).empty());
}

TEST(ExtractEntry, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    const char* lands;  // nullptr: refused with cause 120
  };
  // Refused names: any ".." step, dot-only or space-padded components, empty components, a colon
  // anywhere but a leading drive, device names with or without an extension, control characters
  // and a bare root. Absolute, UNC and drive prefixes and a leading "./" are stripped, and the
  // rest lands inside the folder. "..hidden" and "a.b..c" are ordinary names.
  const std::vector<Case> cases = {
      {"../evil.txt", nullptr},
      {"a/../../evil.txt", nullptr},
      {"a\\..\\..\\evil.txt", nullptr},
      {"a/../b.txt", nullptr},
      {"a/.../b.txt", nullptr},
      {"a/.. /b.txt", nullptr},
      {"a//b.txt", nullptr},
      {"C:C:evil.txt", nullptr},
      {"file.txt:stream", nullptr},
      {"CON", nullptr},
      {"dir/nul.txt", nullptr},
      {"com1", nullptr},
      {"LPT9.log", nullptr},
      {"aux .txt", nullptr},
      {"COM0.txt", nullptr},
      {"LPT\xC2\xB9.txt", nullptr},  // flagged as UTF-8 below: LPT and superscript one
      {"LPT\xB9.txt", nullptr},      // the same in Windows-1252 (on POSIX, a stray byte)
      {"conout$", nullptr},
      {"bad\x01name", nullptr},
      {"tab\tname", nullptr},
      {"/", nullptr},
      {"/etc/absolute.txt", "etc/absolute.txt"},
      {"\\\\server\\share\\unc.txt", "server/share/unc.txt"},
      {"C:\\Windows\\drive.txt", "Windows/drive.txt"},
      {"C:relative.txt", "relative.txt"},
      {"./dot.txt", "dot.txt"},
      {"console.txt", "console.txt"},
      {"..hidden", "..hidden"},
      {"a.b..c", "a.b..c"},
  };
  for (const Case& c : cases) {
    ZipReader reader;
    Entry entry{c.name, Bytes("payload")};
    // Only the UTF-8 case holds the 0xC2 byte, and 0x800 flags its name as UTF-8.
    if (std::string(c.name).find('\xC2') != std::string::npos) entry.extraFlags = 0x800;
    Open(reader, Build({entry, {"after.txt", Bytes("after")}}));
    TempDir dir;
    // Entries go into a "root" subfolder, so Tree also shows whether anything escaped above it.
    const std::string root = (dir.path() / "root").string();
    const int cause = CauseOf([&] { reader.ExtractEntry(0, root); });
    EXPECT_EQ(cause, c.lands ? 0 : 120) << c.name;
    EXPECT_EQ(CauseOf([&] { reader.TestEntry(0); }), c.lands ? 0 : 120) << c.name;
    // The entry after a refused one is still extracted, which also creates root.
    EXPECT_TRUE(reader.ExtractEntry(1, root)) << c.name;
    // For "a/b/c", the loop adds root/a and root/a/b, and the last line adds root/a/b/c.
    std::set<std::string> expected = {"root", "root/after.txt"};
    if (c.lands) {
      std::string path = "root";
      std::string rest = c.lands;
      for (size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        path += "/" + rest.substr(0, slash);
        expected.insert(path);
        rest.erase(0, slash + 1);
      }
      expected.insert(path + "/" + rest);
    }
    EXPECT_EQ(Tree(dir), expected) << c.name;
  }
  // The folder entry form is refused in the same way.
  ZipReader reader;
  Entry folder{"../up/", {}};
  folder.external = 0040755u << 16;
  // A Unix directory mode makes this a folder entry. Nothing is created, not even root.
  Open(reader, Build({folder}));
  TempDir dir;
  EXPECT_EQ(CauseOf([&] { reader.ExtractEntry(0, (dir.path() / "root").string()); }), 120);
  EXPECT_TRUE(Tree(dir).empty());
}

TEST(ExtractEntry, NamesAreConvertedFromTheirCodePage) {
  // 0x800 marks the names as UTF-8. The second name is not valid UTF-8 and is refused with 121,
  // while the entries around it extract. The third has no flag and a DOS origin, so its name is
  // converted from the OEM code page.
  Entry utf8{"caf\xC3\xA9.txt", Bytes("u")};
  utf8.extraFlags = 0x800;
  Entry invalid{"bad\xC3(.txt", Bytes("i")};
  invalid.extraFlags = 0x800;
  Entry oem{
      "\x81"
      "ber.txt",
      Bytes("o")};  // CP437 0x81 is u with diaeresis
  oem.madeBy = 0x0014;
  oem.external = 0x20;
  ZipReader reader;
  Open(reader, Build({utf8, invalid, oem}));
  const std::string cafe = "caf\xC3\xA9.txt";
  const std::string uber =
      "\xC3\xBC"
      "ber.txt";  // OEM 0x81, as ANSI on Windows, then as UTF-8
  ZipEntryInfo info;
  // GetEntryInfo already reports the converted names as UTF-8.
  reader.GetEntryInfo(info, 0);
  EXPECT_EQ(info.m_szFileName, cafe);
  reader.GetEntryInfo(info, 2);
  EXPECT_EQ(info.m_szFileName, uber);
  TempDir dir;
  EXPECT_TRUE(reader.ExtractEntry(0, dir.str()));
  EXPECT_EQ(CauseOf([&] { reader.ExtractEntry(1, dir.str()); }), 121);
  EXPECT_TRUE(reader.ExtractEntry(2, dir.str()));
  // Joined as UTF-8 text, the system's text inside.
  EXPECT_TRUE(platform::PathExists(dir.str() + platform::kPathSeparator + cafe));
  EXPECT_TRUE(platform::PathExists(dir.str() + platform::kPathSeparator + uber));
  EXPECT_EQ(Tree(dir).size(), 2u);

  // A character outside the ANSI code page (Windows-1252 under Wine) is extracted all the same:
  // the file system takes its wide name.
  Entry chinese{"\xE4\xB8\xAD.txt", Bytes("c")};
  chinese.extraFlags = 0x800;
  // The same reader is opened on a new archive, and the earlier files stay in the folder, hence a
  // count of 3.
  Open(reader, Build({chinese}));
  EXPECT_EQ(CauseOf([&] { reader.ExtractEntry(0, dir.str()); }), 0);
  EXPECT_TRUE(platform::PathExists(dir.str() + platform::kPathSeparator + chinese.name));
  EXPECT_EQ(Tree(dir).size(), 3u);
}

struct FakeBar : platform::ProgressControl {
  bool live = true;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  bool IsLive() const override { return live; }
  void SetRange32(int32_t low, int32_t high) override { ranges.emplace_back(low, high); }
  void SetPos(int32_t) override {}
};

TEST(ExtractAll, ExtractsEverythingItCanAndClosesTheArchive) {
  Entry folder{"docs/", {}};
  folder.external = 0040755u << 16;
  Entry damaged{"docs/damaged.bin", Pattern(70000), 8};
  damaged.crc = 1;
  Entry locked{"locked.txt", Bytes("locked"), 8, "pw"};
  Entry unsafe{"../escape.txt", Bytes("x")};
  // The damaged entry, the locked one without its password and the one whose name leaves the
  // folder fail. The rest, the folder and the empty file included, are written.
  const auto archive = Build({folder,
                              damaged,
                              {"docs/readme.txt", Pattern(1000)},
                              locked,
                              unsafe,
                              {"empty", {}},
                              {"last.bin", Pattern(200000, 9)}});
  struct Case {
    const char* what;
    int usePassword;
    std::set<std::string> files;
  };
  const std::set<std::string> common = {"docs", "docs/readme.txt", "empty", "last.bin"};
  std::set<std::string> withLocked = common;
  withLocked.insert("locked.txt");
  const std::vector<Case> cases = {{"password used", 1, withLocked},
                                   {"password not used", 0, common}};
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, archive);
    Recorder recorder;
    FakeBar bar;
    int cancel = 0;
    TempDir dir;
    ZipEntryInfo info;
    ExtractAll(reader, info, dir.str(), c.usePassword, "pw", &recorder, &bar, &cancel);
    // The run closes the archive whatever happened.
    EXPECT_TRUE(reader.IsClosed()) << c.what;
    EXPECT_EQ(Tree(dir), c.files) << c.what;
    // The range covers the uncompressed size of every entry, failed ones included: 70,000 + 1,000
    // + 6 ("locked") + 1 ("x") + 200,000. The folder and the empty file add nothing.
    const int32_t total = 70000 + 1000 + 6 + 1 + 200000;
    EXPECT_EQ(bar.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, total}})) << c.what;
  }

  // Silent: no callback, no bar, no cancellation.
  ZipReader reader;
  Open(reader, archive);
  TempDir dir;
  ZipEntryInfo info;
  // With no callback, bar or cancel flag, the run leaves the same files.
  ExtractAll(reader, info, dir.str(), 1, "pw", nullptr, nullptr, nullptr);
  EXPECT_EQ(Tree(dir), withLocked);
}

// What ExtractAll and TestAll report: every failing entry with its index, name, text and cause,
// the run going on past each.
TEST(ExtractAll, ReportsEveryFailureAndGoesOn) {
  Entry damaged{"docs/damaged.bin", Pattern(70000), 8};
  damaged.crc = 1;
  const auto archive = Build({{"docs/readme.txt", Pattern(1000)},
                              damaged,
                              {"locked.txt", Bytes("locked"), 8, "pw"},
                              {"../escape.txt", Bytes("x")},
                              {"blocked/inside.txt", Bytes("x")},
                              {"skipped.txt", Bytes("x")},
                              {"last.bin", Pattern(2000, 9)}});
  using Failures = std::vector<std::pair<uint16_t, int>>;  // index, cause
  struct Case {
    const char* what;
    int usePassword;
    Failures failures;
  };
  // Index 4 fails because a file named "blocked" stands where its folder must go: cause 0 with a
  // nonzero systemError. Index 5 is refused by the filter, also with cause 0, and carries the
  // filter's text. The run goes on to last.bin after each failure.
  const Case cases[] = {
      {"password used",
       1,
       {{1, CZipException::badCrc}, {3, CZipException::unsafeFileName}, {4, 0}, {5, 0}}},
      {"password not used",
       0,
       {{1, CZipException::badCrc},
        {2, CZipException::badPassword},
        {3, CZipException::unsafeFileName},
        {4, 0},
        {5, 0}}},
  };
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, archive);
    TempDir dir;
    // A file where a folder is wanted: the system refuses to create what goes below it.
    platform::File blocker;
    ASSERT_TRUE(blocker.CreateNewBelow(dir.str(), "blocked"));
    blocker.Close();
    ZipEntryInfo info;
    const ExtractReport report =
        ExtractAll(reader, info, dir.str(), c.usePassword, "pw", nullptr, nullptr, nullptr,
                   [](uint16_t, const ZipEntryInfo& entry) {
                     return entry.m_szFileName == "skipped.txt" ? "refused here" : "";
                   });
    Failures got;
    for (const EntryFailure& f : report.failures) got.emplace_back(f.index, f.cause);
    EXPECT_EQ(got, c.failures) << c.what;
    EXPECT_FALSE(report.cancelled);
    EXPECT_TRUE(report.closeError.empty());
    // Ok() is false once any failure is listed, and true for an empty report, as at the end of
    // this test.
    EXPECT_FALSE(report.Ok());
    EXPECT_TRUE(reader.IsClosed());
    EXPECT_TRUE(Tree(dir).count("last.bin")) << c.what << ": the run stopped at a failure";
    EXPECT_FALSE(Tree(dir).count("skipped.txt")) << c.what;
    for (const EntryFailure& f : report.failures) {
      EXPECT_FALSE(f.error.empty()) << c.what << ": " << f.name;
      if (f.index == 1) {
        EXPECT_EQ(f.name, Native("docs/damaged.bin"));
        EXPECT_EQ(f.error, "Crc mismatched");
      }
      if (f.index == 4) {
        EXPECT_NE(f.systemError, 0u) << c.what << ": " << f.error;
      }
      if (f.index == 5) {
        EXPECT_EQ(f.error, "refused here");
      }
    }

    // Testing finds the same faults of the archive itself, writes nothing and keeps it open.
    Open(reader, archive);
    TempDir untouched;
    const ExtractReport tested = TestAll(reader, c.usePassword, "pw");
    Failures archiveFaults;
    for (const auto& f : c.failures)
      if (f.second != 0) archiveFaults.push_back(f);
    got.clear();
    for (const EntryFailure& f : tested.failures) got.emplace_back(f.index, f.cause);
    EXPECT_EQ(got, archiveFaults) << c.what;
    EXPECT_FALSE(reader.IsClosed());
  }

  // Nothing failing: an empty report.
  ZipReader reader;
  Open(reader, Build({{"a.txt", Bytes("a")}}));
  TempDir dir;
  ZipEntryInfo info;
  EXPECT_TRUE(ExtractAll(reader, info, dir.str(), 0, "", nullptr, nullptr, nullptr).Ok());
}

TEST(ExtractAll, CancellingDuringAnEntryEndsTheRun) {
  // Each 100,000-byte entry comes as a 65,536-byte and a 34,464-byte piece, so pieces 1–2 belong
  // to one.bin and 3–4 to two.bin. A cancel on piece 4 keeps only one.bin.
  const auto archive =
      Build({{"one.bin", Pattern(100000)}, {"two.bin", Pattern(100000, 2)}, {"three", {}}});
  struct Case {
    const char* what;
    size_t cancelAtPiece;
    std::set<std::string> files;
  };
  const std::vector<Case> cases = {
      {"cancel in the first entry", 1, {}},
      {"cancel on the last piece of the second entry", 4, {"one.bin"}},
  };
  for (const Case& c : cases) {
    ZipReader reader;
    Open(reader, archive);
    int cancel = 0;
    Recorder recorder;
    recorder.during = [&] {
      // The flag is set inside the callback, on the chosen piece.
      if (recorder.pieces.size() == c.cancelAtPiece) cancel = 1;
    };
    // The dialog's callback turns the flag into a stop request.
    struct FlagCallback : ExtractionCallback {
      Recorder* inner;
      int* flag;
      // Forwards each count to the Recorder and requests a stop once the flag is set. ExtractAll
      // is also given the same flag.
      bool OnProgress(uint32_t count) override {
        inner->OnProgress(count);
        return *flag == 0;
      }
    } flagCallback;
    flagCallback.inner = &recorder;
    flagCallback.flag = &cancel;
    FakeBar bar;
    TempDir dir;
    ZipEntryInfo info;
    const ExtractReport report =
        ExtractAll(reader, info, dir.str(), 0, "", &flagCallback, &bar, &cancel);
    EXPECT_EQ(Tree(dir), c.files) << c.what;
    EXPECT_TRUE(reader.IsClosed());
    EXPECT_TRUE(report.cancelled) << c.what;
    ASSERT_EQ(report.failures.size(), 1u) << c.what;
    // The entry in progress is the single failure reported, and its index equals the number of
    // files kept: 0 or 1.
    EXPECT_EQ(report.failures[0].index, c.files.size()) << c.what;
  }
}

// DOS dates keep year−1980 in bits 9–15, the month in bits 5–8 and the day in bits 0–4. For
// example, DosDate(2024,5,10) is 44<<9 | 5<<5 | 10 = 22698. Out-of-range fields are packed all the
// same, which is how the impossible cases are made.
constexpr uint16_t DosDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Hours go in bits 11–15 and minutes in bits 5–10. Seconds are halved into bits 0–4, so
// DosTime(23,59,58) stores 29.
constexpr uint16_t DosTime(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Archives carry DOS dates and times that name no moment, and every unzip extracts their files:
// so does the run, whole and with nothing reported, leaving such a file the time it was written
// at. Times that do name a moment, at the edges of the calendar too, are set as ever.
TEST(ExtractAll, ImpossibleTimesAreNoFailureAndSetNoTime) {
  struct Case {
    const char* what;
    uint16_t date, time;
    bool real;
  };
  // Each broken field is paired with the valid noon or 10 May 2024 for the other half.
  const uint16_t noon = DosTime(12, 0, 0), day = DosDate(2024, 5, 10);
  const Case cases[] = {
      {"all bits set", 0xFFFF, 0xFFFF, false},
      {"all zero", 0, 0, false},
      {"30 February", DosDate(2024, 2, 30), noon, false},
      {"29 February 2025", DosDate(2025, 2, 29), noon, false},
      {"29 February 2100, no leap year", DosDate(2100, 2, 29), noon, false},
      {"31 April", DosDate(2024, 4, 31), noon, false},
      {"month 0", DosDate(2024, 0, 10), noon, false},
      {"month 13", DosDate(2024, 13, 10), noon, false},
      {"day 0", DosDate(2024, 5, 0), noon, false},
      {"hour 24", day, DosTime(24, 0, 0), false},
      {"hour 25", day, DosTime(25, 0, 0), false},
      {"minute 60", day, DosTime(12, 60, 0), false},
      {"second 60", day, DosTime(12, 0, 60), false},
      {"29 February 2024", DosDate(2024, 2, 29), noon, true},
      {"29 February 2000, a leap year by the 400 rule", DosDate(2000, 2, 29), noon, true},
      {"the first moment a DOS time names", DosDate(1980, 1, 1), DosTime(0, 0, 0), true},
      {"the last", DosDate(2107, 12, 31), DosTime(23, 59, 58), true},
  };
  std::vector<Entry> entries;
  // Even indexes get 100 bytes and odd ones 200,000. Every third entry is stored and the rest
  // deflated, so both methods meet both single-piece and many-piece writes.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Stored and deflated, small and in many pieces: the time is set after the last write.
    Entry entry{"file" + std::to_string(i) + ".bin",
                Pattern(i % 2 == 0 ? 100 : 200000, static_cast<uint32_t>(7 + i)),
                static_cast<uint16_t>(i % 3 == 0 ? 0 : 8)};
    entry.date = cases[i].date;
    entry.time = cases[i].time;
    entries.push_back(entry);
  }
  ZipReader reader;
  Open(reader, Build(entries));
  TempDir dir;
  ZipEntryInfo info;
  // before and after bracket the run. A file given no archive time must carry a write time between
  // them, with two seconds of slack.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const ExtractReport report =
      ExtractAll(reader, info, dir.str(), 0, "", nullptr, nullptr, nullptr);
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  // Any failure is also printed with its case name.
  EXPECT_TRUE(report.Ok());
  for (const EntryFailure& failure : report.failures)
    ADD_FAILURE() << cases[failure.index].what << ": " << failure.error;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string path = dir / entries[i].name;
    EXPECT_EQ(testing_support::ReadBytes(path), entries[i].data) << c.what;
    const int64_t modified = platform::GetModifiedTime(path);
    if (c.real) {
      std::tm local{};
      // Unpacks the DOS fields: tm_year counts from 1900, hence +80 on a year counted from 1980.
      // tm_mon is 0-based, and the seconds were stored halved.
      local.tm_year = (c.date >> 9) + 80;
      local.tm_mon = ((c.date >> 5) & 0x0F) - 1;
      local.tm_mday = c.date & 0x1F;
      local.tm_hour = c.time >> 11;
      local.tm_min = (c.time >> 5) & 0x3F;
      local.tm_sec = (c.time & 0x1F) * 2;
      local.tm_isdst = -1;
#ifdef _WIN32
      // An x86 program's mktime is the 32-bit one, which gives up after 2038.
      EXPECT_EQ(modified, static_cast<int64_t>(_mktime64(&local))) << c.what;
#else
      EXPECT_EQ(modified, static_cast<int64_t>(std::mktime(&local))) << c.what;
#endif
    } else {
      // Not a date made up from the fields (30 February as 1 March, month 0 as December 1979).
      EXPECT_GE(modified, before - 2) << c.what;
      EXPECT_LE(modified, after + 2) << c.what;
    }
  }
}

TEST(ExtractAll, EmptyArchiveGetsAnEmptyRange) {
  ZipReader reader;
  Open(reader, Build(std::vector<Entry>{}));
  FakeBar bar;
  FakeBar dead;
  dead.live = false;
  TempDir dir;
  ZipEntryInfo info;
  int cancel = 0;
  // A live bar with no entries gets the range 0 to 0.
  ExtractAll(reader, info, dir.str(), 0, "", nullptr, &bar, &cancel);
  EXPECT_EQ(bar.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
  // ExtractAll closed the reader, so it is reopened for the run with the dead bar, which is given
  // no range at all.
  Open(reader, Build(std::vector<Entry>{}));
  ExtractAll(reader, info, dir.str(), 0, "", nullptr, &dead, &cancel);
  EXPECT_TRUE(dead.ranges.empty());
  EXPECT_TRUE(Tree(dir).empty());
}

// An archive of many files is taken in two lanes, the second on a thread of its own: what lands
// on disk, what is reported and what is tested is what one lane gives, and a cancel stops both.
TEST(ExtractAll, ManyFilesAreTakenInTwoLanesWithTheResultsOfOne) {
  std::vector<Entry> entries;
  std::vector<std::string> names;
  Entry folder{"d0/", {}};
  folder.external = 0040755u << 16;
  entries.push_back(folder);
  // 121 entries: the folder at index 0, then f0 to f119 over d0 to d3. Each is 97 bytes longer
  // than the one before, starting from 200, and every third is stored. A vector index equals the
  // archive index.
  for (uint32_t i = 0; i < 120; ++i) {
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt";
    entries.emplace_back(name, Pattern(200 + i * 97, i), i % 3 == 0 ? 0 : 8);
  }
  const uint16_t damaged = 100, locked = 110, skipped = 115;  // all in the second lane
  entries[damaged].crc = 1;
  entries[locked].password = "pw";
  const auto archive = Build(entries);
  uint32_t total = 0;
  // The sum of all entry sizes is the one range the bar must get.
  for (const Entry& e : entries) total += static_cast<uint32_t>(e.data.size());

  {
    ZipReader reader;
    Open(reader, archive);
    // This archive is split into two lanes. GetLaneFirst(1) is where the second lane starts, and
    // GetLaneFirst(2) equals the entry count, one past the last entry.
    ASSERT_EQ(reader.GetLaneCount(), 2u);
    const uint16_t second = reader.GetLaneFirst(1);
    EXPECT_GT(second, 30);
    EXPECT_LT(second, 90);
    EXPECT_EQ(reader.GetLaneFirst(2), reader.GetEntryCount());
    Recorder recorder;
    FakeBar bar;
    int cancel = 0;
    TempDir dir;
    ZipEntryInfo info;
    const ExtractReport report = ExtractAll(
        reader, info, dir.str(), 1, "pw", &recorder, &bar, &cancel,
        [&](uint16_t index, const ZipEntryInfo&) { return index == skipped ? "refused" : ""; });
    using Failures = std::vector<std::pair<uint16_t, int>>;
    Failures got;
    for (const EntryFailure& f : report.failures) got.emplace_back(f.index, f.cause);
    // Only the damaged entry and the filtered one fail, since the password lets the locked entry
    // through. Failures are listed in index order.
    EXPECT_EQ(got, (Failures{{damaged, CZipException::badCrc}, {skipped, 0}}));
    for (size_t i = 1; i < entries.size(); ++i) {
      const std::string path = dir.str() + platform::kPathSeparator + Native(entries[i].name);
      // Failed or skipped entries leave no file. Every other file must hold its full data.
      if (i == damaged || i == skipped) {
        EXPECT_FALSE(std::filesystem::exists(path)) << entries[i].name;
        continue;
      }
      platform::File in;
      ASSERT_TRUE(in.OpenRead(path)) << entries[i].name;
      std::vector<uint8_t> data(entries[i].data.size());
      EXPECT_EQ(in.Read(data.data(), data.size()), data.size());
      EXPECT_TRUE(data == entries[i].data) << entries[i].name;
    }
    // One range; every piece within the reader's size, all of them on this thread; the entries
    // begun are the first lane's.
    uint64_t sum = 0;
    for (uint32_t piece : recorder.pieces) {
      EXPECT_LE(piece, ZipReader::kPieceSize);
      sum += piece;
    }
    EXPECT_EQ(bar.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, total}}));
    const uint32_t lost = static_cast<uint32_t>(entries[skipped].data.size());
    // The pieces leave out the skipped entry entirely. They can also leave out at most all of the
    // damaged one, which may report some pieces before its CRC fails.
    EXPECT_LE(sum, total - lost);
    EXPECT_GE(sum, total - lost - entries[damaged].data.size());
    // BeginEntry ran once per entry of the first lane, so its count equals the second lane's first
    // index.
    EXPECT_EQ(recorder.begun.size(), second);

    Open(reader, archive);
    // TestAll on the reopened archive finds only the damaged entry, since the skip came from
    // ExtractAll's filter.
    const ExtractReport tested = TestAll(reader, 1, "pw");
    got.clear();
    for (const EntryFailure& f : tested.failures) got.emplace_back(f.index, f.cause);
    EXPECT_EQ(got, (Failures{{damaged, CZipException::badCrc}}));
    ZipReader without;
    Open(without, archive);
    got.clear();
    // Without the password, the locked entry fails as well.
    for (const EntryFailure& f : TestAll(without, 0, "").failures)
      got.emplace_back(f.index, f.cause);
    EXPECT_EQ(got,
              (Failures{{damaged, CZipException::badCrc}, {locked, CZipException::badPassword}}));
  }

  // A cancel at the first piece stops both lanes: not every file is there, and what is, is whole.
  ZipReader reader;
  Open(reader, archive);
  int cancel = 0;
  Recorder recorder;
  // Every progress call sets the flag. The Recorder never stops on its own here, so the stop comes
  // through the flag given to ExtractAll.
  recorder.during = [&] { cancel = 1; };
  TempDir dir;
  ZipEntryInfo info;
  const ExtractReport report =
      ExtractAll(reader, info, dir.str(), 1, "pw", &recorder, nullptr, &cancel);
  EXPECT_TRUE(report.cancelled);
  size_t present = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    const std::string path = dir.str() + platform::kPathSeparator + Native(entries[i].name);
    platform::File in;
    if (!in.OpenRead(path)) continue;
    ++present;
    std::vector<uint8_t> data(entries[i].data.size());
    EXPECT_EQ(in.Read(data.data(), data.size()), data.size());
    EXPECT_TRUE(data == entries[i].data) << entries[i].name;
  }
  // Fewer than all 120 files exist, and each one present has its full contents.
  EXPECT_LT(present, entries.size() - 1);
}

}  // namespace
