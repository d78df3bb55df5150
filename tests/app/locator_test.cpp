/*
 * Tests the launcher's side of finding its data segment and reading its options. LocateDataSegment
 * runs on files built here, checked for the header text, the found flag and whether the not-found
 * box appears, with boxes collected through a MessageCapture. FindOption and BaseFolderOption run
 * on plain argument lists. Each built file is filler bytes, the six-byte marker, the header's
 * length least significant byte first, and the header; CurrentFolder lets relative /T: values
 * resolve against a known folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/data_segment.h"
#include "app/options.h"
#include "platform/ui.h"
#include "support/test_support.h"

using testing_support::TempDir;

namespace {

// The layout rules themselves are the segment reader's (tests/package); here, what the launcher
// adds to it: the box when no marker is found, and an empty header whenever none can be read.
struct LocatorCase {
  const char* what;
  std::vector<uint8_t> file;
  // The header text LocateDataSegment must return.
  std::string expected;
  // What LocateDataSegment must report through its found flag.
  bool found;
};

std::vector<LocatorCase> Cases() {
  const std::vector<uint8_t> marker = {0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B};
  // Writes offset filler bytes, the marker, lengthBytes bytes of the header's size and the header;
  // fewer than four length bytes make a file that ends inside the length.
  auto at = [&marker](size_t offset, const std::string& header, size_t lengthBytes = 4) {
    std::vector<uint8_t> file(offset, 0x90);
    file.insert(file.end(), marker.begin(), marker.end());
    for (size_t i = 0; i < lengthBytes; ++i)
      file.push_back(static_cast<uint8_t>(header.size() >> (8 * i)));
    file.insert(file.end(), header.begin(), header.end());
    return file;
  };
  // A marker at offset 120000 is found and one at 90000 is not; a marker at 100000 with only two
  // length bytes counts as found but gives an empty header.
  return {
      {"a segment in the window", at(120000, "<QB_ZCD/>"), "<QB_ZCD/>", true},
      {"no marker in the window", std::vector<uint8_t>(5000, 1), "", false},
      {"marker before the window only", at(90000, "<QB_ZCD/>"), "", false},
      {"file ends inside the length", at(100000, "", 2), "", true},
  };
}

TEST(LocateDataSegment, ShowsTheBoxOnlyWhenNoMarkerIsFound) {
  for (const LocatorCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "launcher.exe";
    testing_support::WriteBytes(path, c.file);
    std::vector<std::string> shown;
    platform::MessageCapture capture([&](const std::string& text) { shown.push_back(text); });
    // Starts opposite to the expected value, so the test proves LocateDataSegment writes the flag.
    bool found = !c.found;
    EXPECT_EQ(LocateDataSegment(path, &found), c.expected);
    EXPECT_EQ(found, c.found);
    if (!c.found) {
      EXPECT_EQ(shown, std::vector<std::string>{"Data segment not found."});
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST(LocateDataSegment, AnUnopenableFileGivesEmptyTextWithoutAMessage) {
  TempDir dir;
  std::vector<std::string> shown;
  platform::MessageCapture capture([&](const std::string& text) { shown.push_back(text); });
  // Starts true so a missing file must clear it; a file that cannot be opened shows no box.
  bool found = true;
  EXPECT_EQ(LocateDataSegment(dir / "missing.exe", &found), "");
  EXPECT_FALSE(found);
  EXPECT_TRUE(shown.empty());
}

struct OptionCase {
  std::vector<std::string> arguments;
  const char* option;
  const char* expected;
};

TEST(FindOption, CountsWholeArgumentsOrAValueOptionThatStartsOneNeverTheLaunchersPath) {
  const std::string exe = "C:\\dl\\setup.exe";
  // An argument matches when it equals the option in any case or, for /T:, starts with it; the
  // first match is returned as written, and the first element, the launcher's path, is never
  // looked at.
  const OptionCase cases[] = {
      {{exe, "/s"}, "/S", "/s"},
      {{exe, "plain", "/S", "/s"}, "/S", "/S"},
      {{exe, "/silent"}, "/S", ""},
      {{exe, "/T:D:/Setup"}, "/S", ""},
      {{exe, "https://example.org/Search"}, "/S", ""},
      {{exe, "C:/Users/Sam/file.txt"}, "/S", ""},
      {{"C:/Data/Setup/launcher.exe"}, "/S", ""},
      {{"/S", "x"}, "/S", ""},
      {{exe, "x", "/t:a", "/T:b"}, "/T:", "/t:a"},
      {{exe, "x/T:a", "--out=/T:b", "/T:c"}, "/T:", "/T:c"},
      {{"/T:C:\\x", "y"}, "/T:", ""},
      {{exe, "/T:"}, "/T:", "/T:"},
      {{exe, "plain"}, "/S", ""},
      {{}, "/S", ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(FindOption(c.arguments, c.option), c.expected);
  }
}

TEST(BaseFolderOption, TakesAnExistingPathWithoutTrailingBackslashes) {
  TempDir dir;
  const std::string folder = dir.str();
  const std::string file = dir / "file.txt";
  testing_support::WriteText(file, "x");
  const std::string exe = "launcher.exe";
  // The option is found in any case.
  EXPECT_EQ(BaseFolderOption({exe, "/t:" + folder}), folder);
#ifdef _WIN32
  // Trailing backslashes are dropped from the returned path.
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + folder + "\\\\"}), folder);
#endif
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + file}), file) << "an existing file is accepted";
  // A /T: inside an argument is not an option, so there is no base folder.
  EXPECT_EQ(BaseFolderOption({exe, "x/T:" + folder}), "") << "the option must start the argument";
  EXPECT_EQ(BaseFolderOption({exe, "/T:"}), "");
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + folder + "-missing"}), "");
  // The first /T: names a missing path, and the later valid one is not tried.
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + folder + "-missing", "/T:" + folder}), "")
      << "only the first /T: counts";
}

// Makes a folder the current one for as long as it lives.
class CurrentFolder {
 public:
  // Saves the current folder before switching, so the destructor can restore it for later tests.
  explicit CurrentFolder(const std::filesystem::path& folder)
      : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }
  // Copying is deleted so the saved folder is restored exactly once.
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path m_previous;
};

// The clean-up deletes only below an absolute path written with backslashes; any other form of
// the base folder would leave the whole extracted tree behind.
TEST(BaseFolderOption, RelativeAndForwardSlashFormsBecomeTheAbsoluteFolder) {
  TempDir dir;
  const std::string tt = dir / "tt";
  std::filesystem::create_directory(tt);
  // Relative values below resolve against dir from here to the end of the test.
  CurrentFolder inside(dir.path());
  struct Case {
    std::string value;
    std::string expected;
  };
  // Relative forms, including .. segments, all become the absolute folder.
  std::vector<Case> cases = {{".", dir.str()}, {"tt", tt}, {"tt/../tt", tt}};
#ifdef _WIN32
  std::string forward = tt;
  // The absolute path with forward slashes, with or without a trailing one, must come back with
  // backslashes.
  std::replace(forward.begin(), forward.end(), '\\', '/');
  cases.push_back({forward, tt});
  cases.push_back({forward + "/", tt});
  cases.push_back({".\\tt\\", tt});
  cases.push_back({"tt\\..\\tt", tt});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(BaseFolderOption({"launcher.exe", "/T:" + c.value}), c.expected);
  }
}

}  // namespace
