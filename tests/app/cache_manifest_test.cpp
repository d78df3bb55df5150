// The cheap check of a cached package's folder: what was published must still be there, the
// same size and time, or the folder is not run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cache_manifest.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Built with the platform separator because FindDamaged and the named list report nested files in
// that form.
const std::string kData = std::string("sub") + platform::kPathSeparator + "data.bin";
using testing_support::WriteText;

// One way to damage a published tree, with what each check must then say about it.
struct Damage {
  const char* what;
  std::function<void(const fs::path& root)> apply;
  // What TreeMatches must return once the damage is applied.
  bool stillRuns;
  std::vector<std::string> damaged;  // what a repair extracts again
};

TEST(CacheManifest, APublishedTreeRunsOnlyWhileEveryFileIsAsPublished) {
  const Damage cases[] = {
      {"untouched", [](const fs::path&) {}, true, {}},
      {"a file added by the program",
       [](const fs::path& r) { WriteText((r / "log.txt").string(), "x"); },
       true,
       {}},
      {"a file deleted",
       [](const fs::path& r) { fs::remove(r / "sub" / "data.bin"); },
       false,
       {kData}},
      {"a folder deleted", [](const fs::path& r) { fs::remove_all(r / "sub"); }, false, {kData}},
      {"a file grown",
       [](const fs::path& r) { WriteText((r / "main.exe").string(), "MZ+more"); },
       false,
       {"main.exe"}},
      {"a file's time changed",
       [](const fs::path& r) {
         // Moves the time back an hour, so the size is unchanged and only the time differs from
         // the manifest.
         fs::last_write_time(r / "main.exe",
                             fs::last_write_time(r / "main.exe") - std::chrono::hours(1));
       },
       false,
       {"main.exe"}},
      {"a file replaced by a folder",
       [](const fs::path& r) {
         // The name stays but is now a folder, which still counts as damage to main.exe.
         fs::remove(r / "main.exe");
         fs::create_directory(r / "main.exe");
       },
       false,
       {"main.exe"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh tree per case, so one case's damage never reaches the next.
    TempDir dir;
    const fs::path root = dir.path() / "app";
    fs::create_directories(root / "sub");
    WriteText((root / "main.exe").string(), "MZ");
    WriteText((root / "sub" / "data.bin").string(), "data");
    // An empty file is still a published file and gets its own manifest line.
    WriteText((root / "empty").string(), "");
    std::string manifest;
    ASSERT_TRUE(DescribeTree(root.string(), manifest));
    // Three lines for three files; the folder sub adds no line of its own.
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3);
    c.apply(root);
    // An added file leaves the tree runnable, while anything missing or changed stops it.
    EXPECT_EQ(TreeMatches(root.string(), manifest), c.stillRuns);
    std::vector<std::string> damaged, named;
    // FindDamaged succeeds even when TreeMatches fails, listing only the files to extract again.
    ASSERT_TRUE(FindDamaged(root.string(), manifest, damaged, &named));
    EXPECT_EQ(damaged, c.damaged);
    // The named files come back in this order whatever the damage, and the added log.txt is never
    // among them.
    EXPECT_EQ(named, (std::vector<std::string>{"empty", "main.exe", kData}));
    // After a repair the manifest names the shipped files again, never what the program added.
    if (damaged.empty()) {
      std::string again;
      ASSERT_TRUE(DescribeFiles(root.string(), named, again));
      EXPECT_EQ(again, manifest);
    }
  }
}

TEST(CacheManifest, AnEmptyOrMalformedManifestOrAMissingTreeNeverPasses) {
  TempDir dir;
  const std::string root = dir / "app";
  fs::create_directories(root);
  WriteText(root + "/a", "1");
  std::string manifest;
  ASSERT_TRUE(DescribeTree(root, manifest));
  // A freshly described tree passes, so each failure below comes from the bad manifest alone.
  EXPECT_TRUE(TreeMatches(root, manifest));
  // Bad manifests: empty, two fields instead of three, a non-numeric first field, an empty middle
  // field, and an empty last field.
  for (const std::string& bad : {std::string(), std::string("1\t2\n"), std::string("x\t1\ta\n"),
                                 std::string("1\t\ta\n"), std::string("1\t5\t\n")})
    EXPECT_FALSE(TreeMatches(root, bad)) << bad;
  // A missing root fails both the check and the describing.
  EXPECT_FALSE(TreeMatches(dir / "missing", manifest));
  EXPECT_FALSE(DescribeTree(dir / "missing", manifest));
}

}  // namespace
