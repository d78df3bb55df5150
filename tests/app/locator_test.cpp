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

const std::vector<uint8_t> kMarker = {0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B};

void Put(std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<uint8_t> Segment(const std::string& header, uint32_t length) {
  std::vector<uint8_t> bytes = kMarker;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  return bytes;
}

std::vector<uint8_t> Segment(const std::string& header) {
  return Segment(header, static_cast<uint32_t>(header.size()));
}

struct LocatorCase {
  const char* what;
  std::vector<uint8_t> file;
  std::string expected;
  bool notFoundMessage;
};

std::vector<LocatorCase> Cases() {
  std::vector<LocatorCase> cases;
  auto at = [](size_t offset, const std::vector<uint8_t>& bytes, size_t fileSize = 0) {
    std::vector<uint8_t> file(fileSize, 0x90);
    Put(file, offset, bytes);
    return file;
  };
  cases.push_back({"at the window start", at(100000, Segment("<QB_ZCD/>")), "<QB_ZCD/>", false});
  cases.push_back({"before the window", at(99999, Segment("<QB_ZCD/>")), "", true});
  cases.push_back({"marker straddles the window start", at(99998, Segment("<a/>")), "", true});
  {
    // The marker's last byte is the window's last byte; the header lies beyond the window.
    const size_t offset = 100000 + segment::kWindowSize - 6;
    cases.push_back({"header beyond the window", at(offset, Segment("<far/>")), "<far/>", false});
    cases.push_back({"marker cut by the window end", at(offset + 1, Segment("<far/>")), "", true});
  }
  {
    std::vector<uint8_t> file = at(120000, Segment("<first/>"));
    Put(file, 130000, Segment("<second/>"));
    cases.push_back({"first of two markers", file, "<first/>", false});
  }
  cases.push_back({"file ends inside the window", at(100500, Segment("<end/>")), "<end/>", false});
  cases.push_back({"file ends before the window", std::vector<uint8_t>(5000, 1), "", true});
  cases.push_back({"header length 0", at(100000, Segment("<ignored/>", 0)), "", false});
  cases.push_back(
      {"NUL in the header", at(100000, Segment(std::string("<a>x\0y</a>", 10))), "<a>x", false});
  cases.push_back(
      {"file ends inside the header", at(100000, Segment("<short/>", 500)), "<short/>", false});
  cases.push_back({"file ends inside the length",
                   at(100000, std::vector<uint8_t>(kMarker.begin(), kMarker.end())), "", false});
  {
    std::string big(2000, 'x');
    cases.push_back({"length above 1023", at(100000, Segment(big)), std::string(1023, 'x'), false});
    cases.push_back(
        {"length far above the file", at(100000, Segment("<a/>", 0xFFFFFFFFu)), "<a/>", false});
  }
  return cases;
}

TEST(LocateDataSegment, FindsTheHeaderByTheLayoutRules) {
  for (const LocatorCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "launcher.exe";
    testing_support::WriteBytes(path, c.file);
    std::vector<std::string> shown;
    platform::MessageCapture capture([&](const std::string& text) { shown.push_back(text); });
    EXPECT_EQ(LocateDataSegment(path), c.expected);
    if (c.notFoundMessage) {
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
  EXPECT_EQ(LocateDataSegment(dir / "missing.exe"), "");
  EXPECT_TRUE(shown.empty());
}

struct OptionCase {
  std::vector<std::string> arguments;
  const char* option;
  const char* expected;
};

TEST(FindOption, CountsWholeArgumentsOrAValueOptionThatStartsOneNeverTheLaunchersPath) {
  const std::string exe = "C:\\dl\\setup.exe";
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
  EXPECT_EQ(BaseFolderOption({exe, "/t:" + folder}), folder);
#ifdef _WIN32
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + folder + "\\\\"}), folder);
#endif
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + file}), file) << "an existing file is accepted";
  EXPECT_EQ(BaseFolderOption({exe, "x/T:" + folder}), "") << "the option must start the argument";
  EXPECT_EQ(BaseFolderOption({exe, "/T:"}), "");
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + folder + "-missing"}), "");
  EXPECT_EQ(BaseFolderOption({exe, "/T:" + folder + "-missing", "/T:" + folder}), "")
      << "only the first /T: counts";
}

// Makes a folder the current one for as long as it lives.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder)
      : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }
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
  CurrentFolder inside(dir.path());
  struct Case {
    std::string value;
    std::string expected;
  };
  std::vector<Case> cases = {{".", dir.str()}, {"tt", tt}, {"tt/../tt", tt}};
#ifdef _WIN32
  std::string forward = tt;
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
