/*
 * Tests FileList: the folder scan that fills it (order, recursion, folder entries, patterns,
 * status controls, the cancel flag and the counter), how AddFile fills an entry, and the sort
 * modes and growth of Add. It also tests the free helpers CompareAnsiPaths, ShortenPathForDisplay
 * and FileTimeToTime. Trees are built under a TempDir with MakeTree, and listed paths are compared
 * relative to the root through Paths. Status controls are STATIC TestWindows read back with
 * Text().
 */
#include <gtest/gtest.h>

#include <ctime>

#include "cleanup/file_list.h"
#include "cleanup_fixture.h"
#include "support/test_support.h"

using cleanup::FileEntry;
using cleanup::FileList;
using cleanup_testing::MakeTree;
using cleanup_testing::TestWindow;
using testing_support::TempDir;

namespace {

// Strips root from each path that starts with it and keeps any other path whole. With an empty
// root every path is kept as it is.
std::vector<std::string> Paths(const FileList& list, const std::string& root) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < list.GetSize(); ++i) {
    const std::string& path = list[i].path;
    paths.push_back(path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path);
  }
  return paths;
}

struct ScanCase {
  const char* what;
  int32_t recurse;
  int32_t includeFolders;
  const char* pattern;
  std::vector<std::string> expected;
};

TEST(FileListScan, ListsDepthFirstWithSubfoldersBeforeFiles) {
  TempDir dir;
  const std::string root = dir.str() + "\\";
  MakeTree(dir.str(), {"A\\B\\b1.txt", "A\\a1.txt", "c.txt", "A\\B\\skip.log"});
  // In the first case each folder's subfolders come before its files, depth first: A, A\B, B's
  // file, A's file, then the root's file. In the last case A and B do not match *.log, yet they
  // are still entered.
  const ScanCase cases[] = {
      {"recurse and list folders",
       1,
       1,
       "*.txt",
       {"A", "A\\B", "A\\B\\b1.txt", "A\\a1.txt", "c.txt"}},
      {"recurse, files only", 1, 0, "*.txt", {"A\\B\\b1.txt", "A\\a1.txt", "c.txt"}},
      {"direct subfolders listed, not entered", 0, 1, "*.txt", {"A", "c.txt"}},
      {"a subfolder not matching the pattern is entered", 1, 0, "*.log", {"A\\B\\skip.log"}},
  };
  for (const ScanCase& c : cases) {
    FileList list;
    volatile LONG counter = 0;
    int32_t added = list.AddFolder(dir.str(), c.pattern, c.recurse, cleanup::SortAppend,
                                   c.includeFolders, nullptr, &counter);
    EXPECT_EQ(Paths(list, root), c.expected) << c.what;
    EXPECT_EQ(added, static_cast<int32_t>(c.expected.size())) << c.what;
    // The counter is raised once per added entry, so it ends equal to both the returned count and
    // the list size.
    EXPECT_EQ(counter, static_cast<LONG>(c.expected.size())) << c.what;
  }
}

TEST(FileListScan, FolderNamesAreNormalisedToOneBackslash) {
  TempDir dir;
  MakeTree(dir.str(), {"f.txt"});
  // No, one and two trailing backslashes must all yield the same root plus a single backslash
  // before the file name.
  for (const std::string& folder : {dir.str(), dir.str() + "\\", dir.str() + "\\\\"}) {
    FileList list;
    list.AddFolder(folder, "*", 0, cleanup::SortAppend, 0, nullptr, nullptr);
    ASSERT_EQ(list.GetSize(), 1u) << folder;
    EXPECT_EQ(list[0].path, dir.str() + "\\f.txt") << folder;
  }
}

TEST(FileListScan, MissingFolderAddsNothingButStillShowsTheSearchPath) {
  TempDir dir;
  TestWindow folderText("STATIC");
  FileList list;
  list.folderStatusText = folderText.handle();
  const std::string missing = dir.str() + "\\not-here";
  EXPECT_EQ(list.AddFolder(missing, "*.*", 1, cleanup::SortAppend, 1, nullptr, nullptr), 0);
  EXPECT_EQ(list.GetSize(), 0u);
  // Even with no match, the folder control shows the search path: the folder plus \*, shortened at
  // width 47.
  EXPECT_EQ(folderText.Text(), cleanup::ShortenPathForDisplay(missing + "\\*", 47));
}

TEST(FileListScan, FileStatusControlShowsEachFileAsItIsAdded) {
  TempDir dir;
  MakeTree(dir.str(), {"only.txt"});
  TestWindow fileText("STATIC");
  FileList list;
  list.fileStatusText = fileText.handle();
  list.AddFolder(dir.str(), "*.*", 0, cleanup::SortAppend, 0, nullptr, nullptr);
  // After the only file is added, the file control holds its shortened full path.
  EXPECT_EQ(fileText.Text(), cleanup::ShortenPathForDisplay(dir.str() + "\\only.txt", 47));
}

// Raises the cancel flag as soon as the first folder goes into the list.
class CancellingList : public FileList {
 public:
  int cancel = 0;
  // Add is overridden, so the scan's own calls come through here. The flag rises while the first
  // folder entry is being added.
  int32_t Add(const FileEntry& entry, int32_t mode) override {
    if (entry.IsFolder()) cancel = 1;
    return FileList::Add(entry, mode);
  }
};

TEST(FileListScan, CancelEndsTheFolderLoopAndSkipsEveryFileLoop) {
  TempDir dir;
  MakeTree(dir.str(), {"A\\B\\b1.txt", "A\\a1.txt", "c.txt"});
  CancellingList list;
  // The flag is passed as the scan's cancel pointer, so the scan reads the value this override
  // sets.
  list.AddFolder(dir.str(), "*.*", 1, cleanup::SortAppend, 1, &list.cancel, nullptr);
  // A is listed and entered before the flag is read; so is its subfolder B. No file is listed.
  EXPECT_EQ(Paths(list, dir.str() + "\\"), (std::vector<std::string>{"A", "A\\B"}));
}

TEST(FileListAddFile, FillsFromTheFirstMatchOrAddsAnUnfilledEntry) {
  TempDir dir;
  testing_support::WriteText(dir / "five.txt", "12345");
  const int32_t before = static_cast<int32_t>(std::time(nullptr));
  FileList list;
  // AddFile returns the new entry's index. The wildcard fills its entry from the first match, the
  // only .txt file. A missing file still adds an entry, with an empty path and kAttributesUnset.
  EXPECT_EQ(list.AddFile(dir.str() + "\\five.txt", cleanup::SortAppend), 0);
  EXPECT_EQ(list.AddFile(dir.str() + "\\*.txt", cleanup::SortAppend), 1);
  EXPECT_EQ(list.AddFile(dir.str() + "\\missing.txt", cleanup::SortAppend), 2);
  ASSERT_EQ(list.GetSize(), 3u);
  EXPECT_EQ(list[0].path, dir.str() + "\\five.txt");
  EXPECT_EQ(list[0].size, 5u);
  EXPECT_FALSE(list[0].IsFolder());
  // before is read after the file was written, so the five-second allowance covers that gap and
  // coarse file timestamps.
  EXPECT_GE(list[0].modified, before - 5);
  EXPECT_EQ(list[1].path, dir.str() + "\\five.txt");
  EXPECT_EQ(list[2].path, "");
  EXPECT_EQ(list[2].attributes, cleanup::kAttributesUnset);
}

FileEntry Entry(const std::string& path, uint64_t size) {
  FileEntry entry;
  entry.path = path;
  entry.size = size;
  return entry;
}

std::vector<std::string> AddAll(int32_t mode, const std::vector<FileEntry>& entries) {
  FileList list;
  for (const FileEntry& entry : entries) list.Add(entry, mode);
  return Paths(list, "");
}

TEST(FileListAdd, SortModesPlaceNewEntriesAheadOfEqualOnes) {
  const std::vector<FileEntry> sizes = {Entry("first5", 5), Entry("3", 3), Entry("second5", 5),
                                        Entry("1", 1)};
  // Equal keys go to the front of their run: second5 lands ahead of first5 in both directions.
  // Append, and any unknown mode such as 7, keep the input order.
  EXPECT_EQ(AddAll(cleanup::SortSizeAscending, sizes),
            (std::vector<std::string>{"1", "3", "second5", "first5"}));
  EXPECT_EQ(AddAll(cleanup::SortSizeDescending, sizes),
            (std::vector<std::string>{"second5", "first5", "3", "1"}));
  EXPECT_EQ(AddAll(cleanup::SortAppend, sizes),
            (std::vector<std::string>{"first5", "3", "second5", "1"}));
  EXPECT_EQ(AddAll(7, sizes), (std::vector<std::string>{"first5", "3", "second5", "1"}))
      << "unknown modes append";

  const std::vector<FileEntry> paths = {Entry("a", 0), Entry("B", 0), Entry("ab", 0)};
  // B sorts ahead of a, so case is not folded; a sorts ahead of ab because a prefix comes first.
  EXPECT_EQ(AddAll(cleanup::SortPathAscending, paths), (std::vector<std::string>{"B", "a", "ab"}));
  EXPECT_EQ(AddAll(cleanup::SortPathDescending, paths), (std::vector<std::string>{"ab", "a", "B"}));

  FileList list;
  // The return value is the insertion index: x goes in at 0, then y (1) goes ahead of it at 0,
  // then z (99) goes after both at 2.
  EXPECT_EQ(list.Add(Entry("x", 9), cleanup::SortSizeAscending), 0);
  EXPECT_EQ(list.Add(Entry("y", 1), cleanup::SortSizeAscending), 0);
  EXPECT_EQ(list.Add(Entry("z", 99), cleanup::SortSizeAscending), 2);
}

TEST(FileListAdd, DoubleByteCharactersCompareAsOneUnit) {
  constexpr UINT kShiftJis = 932;
  ASSERT_TRUE(IsDBCSLeadByteEx(kShiftJis, 0x81)) << "code page 932 is not available";
  // 0xA1 is a single-byte character in 932; 0x81 0x40 is one double-byte character, which
  // ranks above every single byte. Comparing byte by byte would put it first.
  EXPECT_LT(cleanup::CompareAnsiPaths("x\xA1", "x\x81\x40", kShiftJis), 0);
  EXPECT_GT(cleanup::CompareAnsiPaths("x\x81\x40", "x\xA1", kShiftJis), 0);
  // On a single-byte page the comparison is byte by byte, so 0xA1 ranks above 0x81.
  EXPECT_GT(cleanup::CompareAnsiPaths("x\xA1", "x\x81\x40", 1252), 0) << "single-byte page";
  // With no code page given, the default is used.
  EXPECT_LT(cleanup::CompareAnsiPaths("C:\\a", "C:\\a\\b"), 0) << "a prefix sorts first";
  EXPECT_EQ(cleanup::CompareAnsiPaths("same", "same"), 0);
}

TEST(FileListAdd, GrowsExactlyFirstThenInStepsOfFifty) {
  FileList list;
  std::vector<size_t> capacities;
  for (int i = 0; i < 102; ++i) {
    list.Add(Entry("e", 0), cleanup::SortAppend);
    if (capacities.empty() || capacities.back() != list.GetCapacity())
      capacities.push_back(list.GetCapacity());
  }
  // The first Add allocates exactly one slot and each later growth adds 50. Over 102 adds, growth
  // happens on the 2nd, 52nd and 102nd add. RemoveAll then frees the storage, down to zero
  // capacity.
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 51, 101, 151}));
  list.RemoveAll();
  EXPECT_EQ(list.GetSize(), 0u);
  EXPECT_EQ(list.GetCapacity(), 0u);
}

TEST(ShortenPathForDisplay, ElidesTheFoldersNearestTheFile) {
  const std::string local = "C:\\Data\\Projects\\Alpha\\Build\\output.log";
  const struct {
    std::string path;
    int32_t width;
    std::string expected;
  } cases[] = {
      {local, 39, local},
      {local, 100, local},
      {local, 38, "C:\\Data\\Projects\\Alpha\\...\\output.log"},
      {local, 32, "C:\\Data\\Projects\\...\\output.log"},
      {local, 30, "C:\\Data\\...\\output.log"},
      {local, 15, "C:\\...\\output.log"},
      {"\\\\server\\share\\folder\\sub\\file.txt", 28, "\\\\server\\share\\...\\file.txt"},
      {"\\\\server-without-a-share", 5, "\\\\server-without-a-share"},
      {"C:\\file_with_a_long_name.txt", 10, "C:\\file_with_a_long_name.txt"},
      {"C:\\", 1, "C:\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cleanup::ShortenPathForDisplay(c.path, c.width), c.expected)
        << c.path << " width " << c.width;
}

FILETIME UtcFileTime(WORD year, WORD month, WORD day) {
  SYSTEMTIME fields = {};
  fields.wYear = year;
  fields.wMonth = month;
  fields.wDay = day;
  // Noon keeps the date the same whatever the local offset. SystemTimeToFileTime reads the fields
  // as UTC.
  fields.wHour = 12;
  FILETIME utc;
  SystemTimeToFileTime(&fields, &utc);
  return utc;
}

TEST(FileTimeToTime, ConvertsOrFallsBackToNow) {
  int32_t converted = 0;
  cleanup::FileTimeToTime(UtcFileTime(2001, 9, 9), converted);
  // Noon UTC on 2001-09-09, give or take the local zone's rules applied twice.
  EXPECT_NEAR(converted, 1000036800, 3600);

  const int32_t before = static_cast<int32_t>(std::time(nullptr));
  int32_t fallback = 0;
  // A date before 1970 is not converted; the result is set to the current time, which must lie
  // between the two readings of time().
  cleanup::FileTimeToTime(UtcFileTime(1968, 6, 1), fallback);
  EXPECT_GE(fallback, before);
  EXPECT_LE(fallback, static_cast<int32_t>(std::time(nullptr)));
}

}  // namespace
