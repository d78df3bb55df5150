// The cheap check of a cached package's folder: what was published must still be there, the
// same size and time, or the folder is not run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/cache_manifest.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteText;

struct Damage {
  const char* what;
  std::function<void(const fs::path& root)> apply;
  bool stillRuns;
};

TEST(CacheManifest, APublishedTreeRunsOnlyWhileEveryFileIsAsPublished) {
  const Damage cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"a file added by the program",
       [](const fs::path& r) { WriteText((r / "log.txt").string(), "x"); }, true},
      {"a file deleted", [](const fs::path& r) { fs::remove(r / "sub" / "data.bin"); }, false},
      {"a folder deleted", [](const fs::path& r) { fs::remove_all(r / "sub"); }, false},
      {"a file grown", [](const fs::path& r) { WriteText((r / "main.exe").string(), "MZ+more"); },
       false},
      {"a file's time changed",
       [](const fs::path& r) {
         fs::last_write_time(r / "main.exe",
                             fs::last_write_time(r / "main.exe") - std::chrono::hours(1));
       },
       false},
      {"a file replaced by a folder",
       [](const fs::path& r) {
         fs::remove(r / "main.exe");
         fs::create_directory(r / "main.exe");
       },
       false},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path() / "app";
    fs::create_directories(root / "sub");
    WriteText((root / "main.exe").string(), "MZ");
    WriteText((root / "sub" / "data.bin").string(), "data");
    WriteText((root / "empty").string(), "");
    std::string manifest;
    ASSERT_TRUE(DescribeTree(root.string(), manifest));
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3);
    c.apply(root);
    EXPECT_EQ(TreeMatches(root.string(), manifest), c.stillRuns);
  }
}

TEST(CacheManifest, AnEmptyOrMalformedManifestOrAMissingTreeNeverPasses) {
  TempDir dir;
  const std::string root = dir / "app";
  fs::create_directories(root);
  WriteText(root + "/a", "1");
  std::string manifest;
  ASSERT_TRUE(DescribeTree(root, manifest));
  EXPECT_TRUE(TreeMatches(root, manifest));
  for (const std::string& bad : {std::string(), std::string("1\t2\n"), std::string("x\t1\ta\n"),
                                 std::string("1\t\ta\n"), std::string("1\t5\t\n")})
    EXPECT_FALSE(TreeMatches(root, bad)) << bad;
  EXPECT_FALSE(TreeMatches(dir / "missing", manifest));
  EXPECT_FALSE(DescribeTree(dir / "missing", manifest));
}

}  // namespace
