#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include "cleanup/extraction_folder.h"
#include "cleanup/written_tree.h"
#include "cleanup_fixture.h"
#include "support/test_support.h"

using cleanup::WrittenTree;
using cleanup_testing::Exists;
using cleanup_testing::ListTree;
using cleanup_testing::MakeTree;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::TempDir;

namespace {

const WrittenTree kWritten = {{"top.txt", "a\\one.txt", "a\\two.txt", "a\\b\\deep.txt", "c\\x.txt"},
                              {"a\\", "empty\\", "c\\"}};

// What the run wrote goes by name, whatever the program added stays for the listing pass, with
// the folders holding it; a read-only file, which a plain deletion refuses, stays as well.
TEST(DeleteWrittenTree, DeletesWhatTheRunWroteAndLeavesTheRestForTheListing) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"top.txt", "a\\one.txt", "a\\two.txt", "a\\b\\deep.txt", "empty\\", "c\\x.txt",
               "a\\added.txt", "added\\new.txt"});
  ASSERT_TRUE(SetFileAttributesA((x + "\\c\\x.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  cleanup::DeleteWrittenTree(x, kWritten, false);
  EXPECT_THAT(ListTree(x),
              ElementsAre("a\\", "a\\added.txt", "added\\", "added\\new.txt", "c\\", "c\\x.txt"));

  // The clean-up step begins with the same deletion and finishes with the listing.
  cleanup::ExtractionFolder folder(x);
  folder.CleanUp(&kWritten);
  EXPECT_FALSE(Exists(x));
  ASSERT_TRUE(CreateDirectoryA(x.c_str(), nullptr));  // for the TempDir to remove
}

// A folder the program replaced with a link to somewhere else is never reached through: files
// there with the written names stay, and so does everything the link leads to.
TEST(DeleteWrittenTree, NeverDeletesThroughAFolderLinkPutInAFoldersPlace) {
  TempDir outside;
  MakeTree(outside.str(), {"one.txt", "two.txt", "b\\deep.txt"});
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"top.txt", "c\\x.txt"});
  const std::string link = x + "\\a";
  cleanup_testing::FolderLinkGuard removeLink(link);
  if (!cleanup_testing::MakeFolderLink(link, outside.str()))
    GTEST_SKIP() << "no folder link can be made here";
  cleanup::DeleteWrittenTree(x, kWritten, true);
  EXPECT_THAT(ListTree(outside.str()), ElementsAre("b\\", "b\\deep.txt", "one.txt", "two.txt"));
  EXPECT_FALSE(Exists(x + "\\top.txt"));
  EXPECT_FALSE(Exists(x + "\\c"));

  // Nor through the whole clean-up step (whether the link itself can go depends on the system).
  cleanup::ExtractionFolder folder(x);
  folder.CleanUp(&kWritten);
  EXPECT_THAT(ListTree(outside.str()), ElementsAre("b\\", "b\\deep.txt", "one.txt", "two.txt"));
}

}  // namespace
