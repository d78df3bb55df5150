// The sweep removes what killed launchers left, and nothing else: only folders of our names whose
// lock it can take, never following a link, and a folder it cannot empty keeps its lock for the
// next sweep.
#include <gtest/gtest.h>

#include "cleanup/sweep.h"
#include "cleanup_fixture.h"
#include "platform/folder_lock.h"
#include "support/test_support.h"

namespace {

using cleanup_testing::Exists;
using cleanup_testing::FileHolder;
using cleanup_testing::ListTree;
using cleanup_testing::MakeTree;

// A folder of ours whose launcher has gone: its lock file is there and nobody holds it.
void MakeLeftover(const std::string& folder, const std::vector<std::string>& files) {
  MakeTree(folder, files);
  platform::FolderLock lock;
  ASSERT_TRUE(lock.Create(folder));
}

TEST(Sweep, RemovesOnlyOurFoldersWhoseLockNobodyHolds) {
  testing_support::TempDir dir;
  const std::string base = dir / "base";
  const std::string dead = base + "\\qb_ext_temp_0", live = base + "\\qb_ext_temp_1";
  const std::string foreign = base + "\\qb_ext_temp_2", named = base + "\\qb_ext_temp_x";
  const std::string held = base + "\\qb_ext_temp_4", link = base + "\\qb_ext_temp_3";
  const std::string outside = dir / "outside";
  MakeLeftover(dead, {"a.txt", "sub\\", "sub\\b.txt"});
  MakeTree(live, {"a.txt"});
  platform::FolderLock liveLock;
  ASSERT_TRUE(liveLock.Create(live));
  MakeTree(foreign, {"a.txt"});    // no lock file: not ours
  MakeLeftover(named, {"a.txt"});  // not one of our names
  MakeLeftover(held, {"a.txt", "busy.txt"});
  MakeLeftover(outside, {"keep.txt"});
  const bool haveLink = cleanup_testing::MakeFolderLink(link, outside);
  cleanup_testing::FolderLinkGuard linkGuard(link);
  if (!haveLink) std::printf("no folder link can be made here: that case was not tried\n");

  {
    FileHolder holder({held + "\\busy.txt"});
    ASSERT_TRUE(holder.Holding());
    cleanup::SweepAbandonedFolders(base, cleanup::kSweepBudgetMs);
    EXPECT_FALSE(Exists(dead));
    EXPECT_EQ(ListTree(live), (std::vector<std::string>{".launchpack-lock", "a.txt"}));
    EXPECT_EQ(ListTree(foreign), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ListTree(named), (std::vector<std::string>{".launchpack-lock", "a.txt"}));
    EXPECT_EQ(ListTree(outside), (std::vector<std::string>{".launchpack-lock", "keep.txt"}));
    if (haveLink) {
      EXPECT_TRUE(Exists(link));
    }
    // What could go went; the lock stays, so that the next sweep finishes the job.
    EXPECT_EQ(ListTree(held), (std::vector<std::string>{".launchpack-lock", "busy.txt"}));
  }
  cleanup::SweepAbandonedFolders(base, cleanup::kSweepBudgetMs);
  EXPECT_FALSE(Exists(held));
  EXPECT_TRUE(Exists(live + "\\a.txt"));
  EXPECT_TRUE(Exists(outside + "\\keep.txt"));
}

}  // namespace
