// RunSequence without a window: packages built here, run as the launcher would run itself, against
// exit codes, the boxes shown and the folders left behind.
#include "app/run_sequence.h"

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/alloc_failure.h"
#include "app/console_view.h"
#include "app/launcher_app.h"
#include "app/run_view.h"
#include "digest/archive_password.h"
#include "extract/zip_builder.h"
#include "markup/markup_document.h"
#include "platform/ui.h"
#include "support/process.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

const std::string kProbe = testing_support::BuiltProgram("tests/e2e/probe.exe");

// A launcher file: an image of 100000 bytes, the segment (when there is a header) and the archive.
std::string WritePackage(const TempDir& dir, const std::string* header,
                         const std::vector<zip_test::Entry>& entries, bool damaged = false) {
  std::string prefix(100000, 'M');
  if (header != nullptr) {
    prefix += std::string("\x0B\x0B\xAF\xAF\x0B\x0B", 6);
    for (int i = 0; i < 4; ++i) prefix += static_cast<char>(header->size() >> (8 * i));
    prefix += *header;
  }
  zip_test::Options options;
  options.prefix.assign(prefix.begin(), prefix.end());
  std::vector<uint8_t> bytes = options.prefix;
  if (!entries.empty()) bytes = zip_test::Build(entries, options);
  if (damaged) bytes.resize(bytes.size() - 10);  // the end record is cut off
  const std::string path = dir / "package.exe";
  testing_support::WriteBytes(path, bytes);
  return path;
}

std::string PasswordOf(const std::string& header) {
  MarkupDocument document;
  EXPECT_TRUE(document.LoadText(header.c_str()) && document.FindElement("QB_ZCD"));
  return DeriveArchivePassword(document);
}

// The names below the base folder once the run is over.
std::vector<std::string> Left(const TempDir& base) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(base.path()))
    names.push_back(item.path().filename().string());
  return names;
}

// A view that records what the run shows, and asks to stop at its first pump when told to.
class RecordingView : public RunView {
 public:
  bool IsShown() const override { return !m_bHidden; }
  void SetTitle(const std::string& title) override { m_titles.push_back(title); }
  void SetRange(uint32_t total) override { m_nRange = total; }
  void SetPosition(uint32_t position) override { m_nPosition = position; }
  void Pump() override {
    if (m_bCancelAtPump) m_nCancel = 1;
  }
  const int* CancelFlag() const override { return &m_nCancel; }
  void Hide() override { m_bHidden = true; }

  std::vector<std::string> m_titles;
  uint32_t m_nRange = 0, m_nPosition = 0;
  bool m_bHidden = false, m_bCancelAtPump = false;
  int m_nCancel = 0;
};

struct Outcome {
  int exitCode;
  std::vector<std::string> boxes;
};

Outcome RunPackage(const TempDir& base, const std::string& package, RunView* view = nullptr) {
  LauncherApp app;
  app.m_strBaseFolder = base.str();
  Outcome outcome{0, {}};
  {
    platform::MessageCapture capture(
        [&outcome](const std::string& text) { outcome.boxes.push_back(text); });
    RunSequence run(app);
    run.m_strModulePath = package;
    run.m_pView = view;
    run.Execute();
  }
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  outcome.exitCode = app.m_nExitCode;
  return outcome;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableA("LP_PROBE_REPORT", nullptr);
    SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
    SetEnvironmentVariableA("LP_PROBE_EXIT", "42");
  }
  std::vector<uint8_t> m_probe = testing_support::ReadBytes(kProbe);
};

TEST_F(RunSequenceTest, EndsWithTheCodeAndTheBoxesThePackageCallsFor) {
  const std::string plain = "<QB_ZCD><Run>app\\probe.exe</Run><Prog>0</Prog></QB_ZCD>";
  const std::string locked = "<QB_ZCD><Run>probe.exe</Run><UsePW>1</UsePW><pid>7F3A</pid></QB_ZCD>";
  const std::string noRun = "<QB_ZCD><Title>Demo</Title></QB_ZCD>";
  const std::string misspelt = "<QB_ZCD><Run>app\\prbe.exe</Run></QB_ZCD>";
  const std::vector<zip_test::Entry> app = {{"app/probe.exe", m_probe},
                                            {"app/data/readme.txt", zip_test::Bytes("hello")}};
  // A damaged entry between the program and the rest: the program itself is extracted whole.
  std::vector<zip_test::Entry> badCrc = app, badData = app;
  badCrc.insert(badCrc.begin() + 1, {"app/middle.bin", zip_test::Pattern(3000)});
  badCrc[1].crc = 0x12345678;
  badData.insert(badData.begin() + 1, {"app/middle.bin", zip_test::Pattern(3000)});
  badData[1].corruptData = true;
  // A wrong password whose one-byte check lets an entry through: its data then fail as damaged.
  std::vector<zip_test::Entry> slipped = {
      {"data.bin", zip_test::Pattern(3000), 8, PasswordOf(locked)},
      {"probe.exe", m_probe, 8, "guess"}};
  slipped[0].corruptData = true;
  struct Case {
    const char* what;
    const std::string* header;
    std::vector<zip_test::Entry> entries;
    bool damaged;
    int exitCode;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"good package: the program's own code", &plain, app, false, 42, {}},
      {"right password", &locked, {{"probe.exe", m_probe, 8, PasswordOf(locked)}}, false, 42, {}},
      {"wrong password: nothing to start",
       &locked,
       {{"probe.exe", m_probe, 8, "guess"}},
       false,
       ERROR_FILE_NOT_FOUND,
       {}},
      {"wrong password that one entry's check let through: still a wrong password",
       &locked,
       slipped,
       false,
       ERROR_FILE_NOT_FOUND,
       {}},
      {"Run names a missing program", &misspelt, app, false, ERROR_FILE_NOT_FOUND, {}},
      {"no Run setting: extracted, nothing started", &noRun, app, false, 0, {}},
      {"no segment: the archive is extracted, nothing started",
       nullptr,
       app,
       false,
       ERROR_BAD_FORMAT,
       {"Data segment not found."}},
      {"damaged archive", &plain, app, true, ERROR_FILE_CORRUPT, {"*"}},
      {"an entry's checksum fails: nothing started, the entry named",
       &plain,
       badCrc,
       false,
       ERROR_FILE_CORRUPT,
       {"Could not extract app\\middle.bin: Crc mismatched"}},
      {"an entry's data cannot be inflated", &plain, badData, false, ERROR_FILE_CORRUPT, {"*"}},
      {"no archive at all", &plain, {}, false, ERROR_FILE_CORRUPT, {"*"}},
  };
  TempDir reports;
  const std::string report = reports / "report.txt";
  SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
  auto started = [&report] { return std::filesystem::exists(report); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(report);
    TempDir dir, base;
    const Outcome outcome = RunPackage(base, WritePackage(dir, c.header, c.entries, c.damaged));
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    ASSERT_EQ(outcome.boxes.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      if (c.boxes[i] != "*") {
        EXPECT_EQ(outcome.boxes[i], c.boxes[i]);
      }
    }
    EXPECT_TRUE(Left(base).empty()) << "the extraction folder stays";
    if (c.exitCode != 42) {
      EXPECT_FALSE(started()) << "the program was started";
    }
  }
}

// The Source setting as the run reads it: the launcher's path as a last argument (no setting,
// arg, or a value it does not know), in LAUNCHPACK_SOURCE for the program alone (env), or both.
// The launcher's own LAUNCHPACK_SOURCE stays as it was.
TEST_F(RunSequenceTest, TheSourceSettingDecidesHowTheProgramLearnsTheLaunchersPath) {
  struct Case {
    const char* source;  // the Source element, or "" for none
    bool argument, variable;
  };
  const Case cases[] = {
      {"", true, false},
      {"<Source>arg</Source>", true, false},
      {"<Source>env</Source>", false, true},
      {"<Source>both</Source>", true, true},
      {"<Source>Env</Source>", true, false},
      {"<Source>environment</Source>", true, false},
      {"<Source/>", true, false},
      {"<Source>env</Source><Source>arg</Source>", false, true},
  };
  const std::string own = "C:\\launcher's own\\value.exe";
  SetEnvironmentVariableA("LAUNCHPACK_SOURCE", own.c_str());
  SetEnvironmentVariableA("LP_PROBE_EXIT", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir, base;
    const std::string report = dir / "report.txt";
    SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
    const std::string header =
        std::string("<QB_ZCD><Run>probe.exe</Run><Prog>0</Prog>") + c.source + "</QB_ZCD>";
    const std::string package = WritePackage(dir, &header, {{"probe.exe", m_probe}});
    ASSERT_EQ(RunPackage(base, package).exitCode, 0);
    std::vector<std::string> args, sources, counts;
    std::istringstream in(testing_support::ReadText(report));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
      if (line.rfind("source=", 0) == 0) sources.push_back(line.substr(7));
      if (line.rfind("sources=", 0) == 0) counts.push_back(line.substr(8));
    }
    // This process's own arguments, passed on as a launcher's are.
    std::vector<std::string> expected = CommandLineArguments();
    expected.erase(expected.begin());
    if (c.argument) expected.push_back("SFXSOURCE:" + package);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
    EXPECT_EQ(sources, std::vector<std::string>{c.variable ? package : own});
    EXPECT_EQ(counts, std::vector<std::string>{"1"});
    EXPECT_EQ(testing_support::EnvironmentVariable("LAUNCHPACK_SOURCE"), own)
        << "the launcher's own environment changed";
    EXPECT_TRUE(Left(base).empty());
  }
  SetEnvironmentVariableA("LAUNCHPACK_SOURCE", nullptr);
  SetEnvironmentVariableA("LP_PROBE_REPORT", nullptr);
}

TEST_F(RunSequenceTest, ShowsItsProgressAndHidesTheViewBeforeTheProgramStarts) {
  const std::string header = "<QB_ZCD><Run>probe.exe</Run></QB_ZCD>";
  const std::vector<uint8_t> data = zip_test::Pattern(300000);
  TempDir dir, base;
  RecordingView view;
  const Outcome outcome = RunPackage(
      base, WritePackage(dir, &header, {{"probe.exe", m_probe}, {"data.bin", data}}), &view);
  EXPECT_EQ(outcome.exitCode, 42);
  EXPECT_EQ(view.m_titles, std::vector<std::string>{"Loading"}) << "no Title: the default";
  EXPECT_EQ(view.m_nRange, m_probe.size() + data.size());
  EXPECT_EQ(view.m_nPosition, view.m_nRange) << "the bar ends on the full total";
  EXPECT_TRUE(view.m_bHidden);
  EXPECT_TRUE(Left(base).empty());
}

TEST_F(RunSequenceTest, ACancelledRunStartsNothingRemovesTheFolderAndSaysSo) {
  const std::string header = "<QB_ZCD><Run>probe.exe</Run><Title>Demo</Title></QB_ZCD>";
  TempDir dir, base;
  RecordingView view;
  view.m_bCancelAtPump = true;
  const Outcome outcome = RunPackage(
      base, WritePackage(dir, &header, {{"probe.exe", m_probe}, {"b.bin", zip_test::Pattern(9)}}),
      &view);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.boxes, std::vector<std::string>{"Extraction Cancelled"});
  EXPECT_EQ(view.m_titles, std::vector<std::string>{"Demo"});
  EXPECT_FALSE(view.m_bHidden) << "nothing was started";
  EXPECT_TRUE(Left(base).empty());
}

// True once a process of this name, started by this one, runs (up to 30 s).
bool WaitForChild(const wchar_t* name) {
  for (int i = 0; i < 3000; ++i) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry))
      found = entry.th32ParentProcessID == GetCurrentProcessId() &&
              _wcsicmp(entry.szExeFile, name) == 0;
    CloseHandle(snapshot);
    if (found) return true;
    Sleep(10);
  }
  return false;
}

// The console launcher's view. Ctrl+C and Ctrl+Break (its console's control handler, called here
// as the system calls it) cancel the run until the program starts, and are the program's from
// then on; closing the console is left to the system.
TEST_F(RunSequenceTest, TheConsoleViewTakesCtrlCAsACancelUntilTheProgramStarts) {
  const std::string header = "<QB_ZCD><Run>probe.exe</Run></QB_ZCD>";
  enum When { kBeforeTheRun, kWhileTheProgramRuns };
  struct Case {
    const char* what;
    DWORD event;
    When when;
    BOOL handled;
    int exitCode;
    std::vector<std::string> boxes;
  };
  const std::vector<std::string> cancelled = {"Extraction Cancelled"};
  const Case cases[] = {
      {"Ctrl+C before the program starts", CTRL_C_EVENT, kBeforeTheRun, TRUE, 0, cancelled},
      {"Ctrl+Break before the program starts", CTRL_BREAK_EVENT, kBeforeTheRun, TRUE, 0, cancelled},
      {"the console closed", CTRL_CLOSE_EVENT, kBeforeTheRun, FALSE, 42, {}},
      {"Ctrl+C while the program runs", CTRL_C_EVENT, kWhileTheProgramRuns, TRUE, 42, {}},
      {"Ctrl+Break while the program runs", CTRL_BREAK_EVENT, kWhileTheProgramRuns, TRUE, 42, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, base;
    const std::string package = WritePackage(
        dir, &header, {{"probe.exe", m_probe}, {"data.bin", zip_test::Pattern(300000)}});
    ConsoleRunView view;
    BOOL handled = -1;
    std::thread interrupt;
    if (c.when == kBeforeTheRun) {
      handled = ConsoleRunView::OnControl(c.event);
    } else {
      SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "1000");
      interrupt = std::thread([&] {
        if (WaitForChild(L"probe.exe")) handled = ConsoleRunView::OnControl(c.event);
      });
    }
    const Outcome outcome = RunPackage(base, package, &view);
    if (interrupt.joinable()) interrupt.join();
    SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.boxes, c.boxes);
    EXPECT_TRUE(Left(base).empty());
  }
  // One that came after the extraction's last look (or in a run that extracts nothing, as a
  // cached package's later start) still keeps the program from starting.
  ConsoleRunView view;
  EXPECT_TRUE(ConsoleRunView::OnControl(CTRL_C_EVENT));
  EXPECT_FALSE(view.EndCancellation());
  EXPECT_NE(*view.CancelFlag(), 0);
}

// Every allocation of a run fails in turn, one per run: whatever the failure hits, the run ends
// normally (no exception leaves it), the extraction folder is gone, and a failure that ends the
// run says so with ERROR_NOT_ENOUGH_MEMORY.
TEST_F(RunSequenceTest, RunningOutOfMemoryAnywhereLeavesNoFolderBehind) {
  const std::string header = "<QB_ZCD><Run>app\\missing.exe</Run><Prog>0</Prog></QB_ZCD>";
  TempDir dir, base;
  const std::string package = WritePackage(dir, &header,
                                           {{"app/a.txt", zip_test::Bytes("alpha")},
                                            {"app/sub/b.bin", zip_test::Pattern(70000)},
                                            {"app/sub/", {}}});
  bool sawOutOfMemory = false;
  for (long n = 1; n < 100000; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    LauncherApp app;
    app.m_strBaseFolder = base.str();
    std::vector<std::string> boxes;
    boxes.reserve(16);
    platform::MessageCapture capture([&boxes](const std::string& text) {
      if (boxes.size() < boxes.capacity()) boxes.push_back(text);
    });
    RunSequence run(app);
    run.m_strModulePath = package;
    alloc_failure::Arm(n);
    bool escaped = false;
    try {
      run.Execute();
    } catch (...) {
      escaped = true;
    }
    const bool fired = alloc_failure::Disarm();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    EXPECT_FALSE(escaped);
    ASSERT_TRUE(Left(base).empty()) << "the extraction folder stays";
    if (!fired) {
      EXPECT_EQ(app.m_nExitCode, ERROR_FILE_NOT_FOUND) << "the run without a failure";
      EXPECT_GT(n, 10) << "the run allocates";
      break;
    }
    // A failure inside one entry skips the entry, and a failure while reading the header loses
    // the Run setting; every other one ends the run.
    EXPECT_TRUE(app.m_nExitCode == ERROR_NOT_ENOUGH_MEMORY ||
                app.m_nExitCode == ERROR_FILE_NOT_FOUND || app.m_nExitCode == 0)
        << app.m_nExitCode;
    sawOutOfMemory = sawOutOfMemory || app.m_nExitCode == ERROR_NOT_ENOUGH_MEMORY;
  }
  EXPECT_TRUE(sawOutOfMemory);
}

}  // namespace
