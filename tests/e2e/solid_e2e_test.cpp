// Solid packages through the real launcher: built by launchpack.exe --solid with the probe as
// the application, run silently; the probe says what it found, and nothing may be left behind,
// whether the package is sound or damaged.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include "support/process.h"
#include "support/test_support.h"

using testing_support::BuiltProgram;
using testing_support::ExtractionFolders;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace {

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::vector<std::string> ReportedFiles(const std::string& report) {
  std::vector<std::string> files;
  std::istringstream in(testing_support::ReadText(report));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("file=", 0) == 0) files.push_back(line.substr(5));
  std::sort(files.begin(), files.end());
  return files;
}

class SolidPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir / "app";
    std::filesystem::create_directories(app + "\\data\\deep");
    std::filesystem::copy_file(BuiltProgram("tests/e2e/probe.exe"), app + "\\probe.exe");
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(300000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    testing_support::WriteBytes(app + "\\data\\noise.bin", noise);
    testing_support::WriteText(app + "\\data\\readme.txt", "sample data\r\n");
    testing_support::WriteText(app + "\\data\\deep\\empty.txt", "");
    base = dir / "base";
    std::filesystem::create_directories(base);
    report = dir / "report.txt";
    SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableA("LP_PROBE_EXIT", "0");
  }

  std::string Pack(const std::string& name, const std::string& options) {
    const std::string out = dir / name;
    auto result =
        RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " + Quote(app) +
                   " -o " + Quote(out) + " --run probe.exe --silent " + options);
    EXPECT_EQ(result.exitCode, 0u) << "launchpack build " << options;
    return out;
  }

  uint32_t Run(const std::string& package) {
    DeleteFileA(report.c_str());
    auto result = RunProcess(Quote(package) + " " + Quote("/T:" + base));
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    return result.exitCode;
  }

  bool Reported() const { return std::filesystem::exists(report); }

  TempDir dir;
  std::string app, base, report;
};

// The package's bytes with `change` applied to the byte at `from` bytes before its end.
void ChangeFromEnd(const std::string& path, size_t from, uint8_t value) {
  std::vector<uint8_t> bytes = testing_support::ReadBytes(path);
  bytes[bytes.size() - from] = value;
  testing_support::WriteBytes(path, bytes);
}

}  // namespace

TEST_F(SolidPackage, RunsLikeAZipPackageAndLeavesNothing) {
  const std::string package = Pack("solid.exe", "--solid --level 3");
  const std::string zip = Pack("zip.exe", "--format zip");
  SetEnvironmentVariableA("LP_PROBE_EXIT", "3221225477");
  EXPECT_EQ(Run(package), 3221225477u);
  ASSERT_TRUE(Reported());
  const std::vector<std::string> files = ReportedFiles(report);
  EXPECT_EQ(Run(zip), 3221225477u);
  EXPECT_EQ(ReportedFiles(report), files);
  EXPECT_NE(std::find(files.begin(), files.end(), "data/noise.bin"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "data/deep/empty.txt"), files.end());
  EXPECT_TRUE(ExtractionFolders(base).empty());

  auto verify =
      RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " verify " + Quote(package));
  EXPECT_EQ(verify.exitCode, 0u);
}

TEST_F(SolidPackage, DamageStartsNothingAndLeavesNothing) {
  // The trailer's window (6 bytes into the 36-byte trailer) above what this launcher decodes:
  // refused before anything is written, as an archive that cannot be opened.
  const std::string window = Pack("window.exe", "--solid --level 3");
  ChangeFromEnd(window, 36 - 6, 31);
  EXPECT_EQ(Run(window), static_cast<uint32_t>(ERROR_FILE_CORRUPT));
  EXPECT_FALSE(Reported());

  // A byte of the stream flipped (inside the noise, stored as it is): that file fails its
  // check, and the stream's own checksum fails at its end; the program is not started.
  const std::string flipped = Pack("flipped.exe", "--solid --level 3");
  {
    std::vector<uint8_t> bytes = testing_support::ReadBytes(flipped);
    bytes[bytes.size() - 58 - 1000] ^= 0x20;
    testing_support::WriteBytes(flipped, bytes);
  }
  EXPECT_NE(Run(flipped), 0u);
  EXPECT_FALSE(Reported());

  // The stream cut short: the trailer's stream size then runs before the index, or the stream
  // ends early; either way nothing is started.
  const std::string cut = Pack("cut.exe", "--solid --level 3");
  {
    std::vector<uint8_t> bytes = testing_support::ReadBytes(cut);
    bytes.erase(bytes.end() - 58 - 20000, bytes.end() - 58);
    testing_support::WriteBytes(cut, bytes);
  }
  EXPECT_NE(Run(cut), 0u);
  EXPECT_FALSE(Reported());
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

namespace {

uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 8; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a package's lane table starts: the stream's start, from the trailer's stream size.
size_t LaneTableAt(const std::vector<uint8_t>& b) {
  return b.size() - 58 - static_cast<size_t>(Le64(b, b.size() - 36 + 16));
}

}  // namespace

TEST_F(SolidPackage, EveryLaneCountRunsAndGivesTheSameFiles) {
  // More files, so that four lanes have something each.
  for (int i = 0; i < 6; ++i)
    testing_support::WriteText(app + "\\data\\part" + std::to_string(i) + ".txt",
                               std::string(50000 + 1000 * i, static_cast<char>('a' + i)));
  std::vector<std::string> first;
  for (int lanes = 1; lanes <= 4; ++lanes) {
    SCOPED_TRACE(lanes);
    const std::string package = Pack("lanes" + std::to_string(lanes) + ".exe",
                                     "--solid --level 3 --lanes " + std::to_string(lanes));
    EXPECT_EQ(Run(package), 0u);
    ASSERT_TRUE(Reported());
    const std::vector<std::string> files = ReportedFiles(report);
    if (first.empty()) first = files;
    EXPECT_EQ(files, first);
    EXPECT_TRUE(ExtractionFolders(base).empty());
  }
}

TEST_F(SolidPackage, ALaneTableThatDoesNotFitIsRefusedAndDamageInOneLaneStartsNothing) {
  const std::string package = Pack("lanes.exe", "--solid --level 3 --lanes 2");
  const std::vector<uint8_t> sound = testing_support::ReadBytes(package);
  const size_t table = LaneTableAt(sound);
  ASSERT_EQ(sound[table], 2u);
  const size_t lane1 = table + 4 + 32;  // the second lane's record
  struct Case {
    const char* what;
    size_t at;
    int64_t add;
    size_t width;
  };
  for (const Case& c :
       {Case{"lanes that overlap", lane1 + 8, -1, 8}, Case{"a gap between lanes", lane1 + 8, 1, 8},
        Case{"a lane starting at another entry", lane1, 1, 4},
        Case{"a decoded length the index does not give", lane1 + 24, 1, 8},
        Case{"windows over the budget", lane1 + 4, 30, 2}, Case{"a lane count of 0", table, -2, 4},
        Case{"a lane count of 5", table, 3, 4}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = sound;
    uint64_t value = 0;
    for (size_t i = c.width; i-- > 0;) value = value << 8 | bytes[c.at + i];
    Put(bytes, c.at, value + static_cast<uint64_t>(c.add), c.width);
    const std::string damaged = dir / "damaged.exe";
    testing_support::WriteBytes(damaged, bytes);
    EXPECT_EQ(Run(damaged), static_cast<uint32_t>(ERROR_FILE_CORRUPT));
    EXPECT_FALSE(Reported());
  }

  // A byte flipped in the second lane's frame, the first lane sound: nothing is started.
  std::vector<uint8_t> bytes = sound;
  const size_t frame = table + static_cast<size_t>(Le64(sound, lane1 + 8));
  bytes[frame + static_cast<size_t>(Le64(sound, lane1 + 16)) / 2] ^= 0x20;
  const std::string flipped = dir / "flipped.exe";
  testing_support::WriteBytes(flipped, bytes);
  EXPECT_NE(Run(flipped), 0u);
  EXPECT_FALSE(Reported());
  EXPECT_TRUE(ExtractionFolders(base).empty());
}
