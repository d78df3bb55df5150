// The real launcher.exe, started as a user would start it.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/process.h"
#include "support/test_support.h"

using testing_support::TempDir;

namespace {

std::string WithSegment(const TempDir& dir, const std::string& header) {
  std::vector<uint8_t> image =
      testing_support::ReadBytes(testing_support::BuiltProgram("src/app/launcher.exe"));
  if (image.size() < 100000) image.resize(100000, 0);
  const uint8_t marker[] = {0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B};
  image.insert(image.end(), marker, marker + 6);
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(header.size() >> (8 * i)));
  image.insert(image.end(), header.begin(), header.end());
  const std::string path = dir / "package.exe";
  testing_support::WriteBytes(path, image);
  return path;
}

// A segment with a header but no archive behind it: the launcher starts, finds its header,
// extracts below the /T: folder it was given, and ends with the archive failure's code. (Real
// packages are run by the end-to-end tests.)
TEST(LauncherStart, StartsReadsItsSegmentAndEnds) {
  TempDir dir;
  const std::string package = WithSegment(dir, "<QB_ZCD>\r\n<Prog>0</Prog>\r\n</QB_ZCD>\r\n");
  auto result = testing_support::RunProcess("\"" + package + "\" \"/T:" + dir.str() + "\"");
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1392u) << "ERROR_FILE_CORRUPT";
  EXPECT_FALSE(std::filesystem::exists(dir / "qb_ext_temp_0")) << "the extraction folder stays";
}

}  // namespace
