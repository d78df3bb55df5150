// Console packages, built by launchpack.exe with the console launcher it carries, run as a
// shell would run them: standard handles on pipes, the exit code read by the caller, Ctrl+C sent
// to the console they share. The program run through the launcher must behave as the
// program run directly.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/process.h"
#include "support/test_support.h"

using testing_support::BuiltProgram;
using testing_support::ExtractionFolders;
using testing_support::TempDir;

namespace {

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

struct Captured {
  bool started = false;
  uint32_t exitCode = 0;
  std::string out, err;
};

// A pipe whose one end the child inherits.
struct Pipe {
  explicit Pipe(bool childReads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&read, &write, &inherit, 0);
    SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    Close(read);
    Close(write);
  }
  static void Close(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
  }
  HANDLE read = nullptr, write = nullptr;
};

std::string ReadToEnd(HANDLE handle) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

// Runs a command line as one stage of a shell pipeline: stdin gives `input`, stdout and stderr
// go to pipes that are read to their end.
Captured RunPiped(const std::string& commandLine, const std::string& input = {}) {
  Captured result;
  Pipe in(true), out(false), err(false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return result;
  result.started = true;
  Pipe::Close(in.read);
  Pipe::Close(out.write);
  Pipe::Close(err.write);
  DWORD written = 0;
  if (!input.empty())
    WriteFile(in.write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  Pipe::Close(in.write);
  result.out = ReadToEnd(out.read);
  result.err = ReadToEnd(err.read);
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

class ConsolePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir / "app";
    base = dir / "base";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(base);
    std::filesystem::copy_file(BuiltProgram("tests/e2e/echo_console.exe"),
                               app + "\\echo_console.exe");
  }

  std::string Pack(const std::string& name, const std::string& options) {
    const std::string out = dir / name;
    auto result =
        testing_support::RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " +
                                    Quote(app) + " -o " + Quote(out) + " " + options);
    EXPECT_EQ(result.exitCode, 0u) << "launchpack build " << options;
    return out;
  }

  TempDir dir;
  std::string app, base;
};

TEST_F(ConsolePackage, InAPipelineBehavesAsTheProgramRunDirectly) {
  // No --silent: the console launcher never shows the progress window, whatever the header asks.
  const std::string package = Pack("echo.exe", "--console --run echo_console.exe");
  const std::string t = Quote("/T:" + base);
  struct Case {
    const char* what;
    std::string arguments, input;
    uint32_t code;
  };
  const Case cases[] = {
      {"no arguments", "", "", 0},
      {"an exit code", "\"two words\" exit:3", "", 3},
      {"a large exit code", "exit:74565", "", 74565},
      {"standard input", "stdin exit:1", "typed line\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Captured launched = RunPiped(Quote(package) + " " + t + " " + c.arguments, c.input);
    // The launcher appends its own path; run directly, the program is given the same.
    const Captured direct = RunPiped(Quote(app + "\\echo_console.exe") + " " + t + " " +
                                         c.arguments + " " + Quote("SFXSOURCE:" + package),
                                     c.input);
    ASSERT_TRUE(launched.started && direct.started);
    EXPECT_NE(direct.out.find("arg=SFXSOURCE:"), std::string::npos) << direct.out;
    EXPECT_EQ(launched.out, direct.out);
    EXPECT_EQ(launched.err, direct.err);
    EXPECT_NE(launched.err.find("echo_console:"), std::string::npos);
    EXPECT_EQ(launched.exitCode, c.code);
    EXPECT_EQ(direct.exitCode, c.code);
    EXPECT_TRUE(ExtractionFolders(base).empty()) << "extraction folder left behind";
  }
}

// Ctrl+C goes to every process attached to the console, as when typed: the program ends by it
// (echo_console's handler ends it with 130), the launcher survives it, deletes the extraction
// folder and passes the program's code on. The test survives it as the launcher does.
BOOL WINAPI IgnoreCtrlC(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

TEST_F(ConsolePackage, CtrlCEndsTheProgramAndTheLauncherStillCleansUp) {
  // Control events travel through a console: a test run without one makes one, which the
  // launcher and its program share. Wine run without a terminal delivers no control event at
  // all (GenerateConsoleCtrlEvent fails), so there is nothing to see; on a terminal it does.
  if (GetConsoleWindow() == nullptr) AllocConsole();
  SetConsoleCtrlHandler(IgnoreCtrlC, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    const DWORD error = GetLastError();
    SetConsoleCtrlHandler(IgnoreCtrlC, FALSE);
    if (std::getenv("LP_REQUIRE_CTRL_C") != nullptr) FAIL() << "no Ctrl+C: error " << error;
    GTEST_SKIP() << "this console delivers no Ctrl+C (error " << error << ")";
  }
  const std::string package = Pack("wait.exe", "--console --run echo_console.exe");
  const std::string ready = dir / "ready.txt";
  SetEnvironmentVariableA("LP_ECHO_READY", ready.c_str());
  std::string line = Quote(package) + " " + Quote("/T:" + base) + " wait";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process) != FALSE;
  SetEnvironmentVariableA("LP_ECHO_READY", nullptr);
  ASSERT_TRUE(started);
  for (int i = 0; i < 300 && !std::filesystem::exists(ready); ++i) Sleep(100);
  Sleep(200);
  const std::string folder =
      std::filesystem::exists(ready) ? testing_support::ReadText(ready) : std::string();
  EXPECT_EQ(folder, base + "\\qb_ext_temp_0") << "the program did not start";

  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  const DWORD waited = WaitForSingleObject(process.hProcess, 30000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the program did not end by Ctrl+C";
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetConsoleCtrlHandler(IgnoreCtrlC, FALSE);
  EXPECT_EQ(code, 130u) << "the program's code on Ctrl+C, passed on";
  EXPECT_TRUE(ExtractionFolders(base).empty()) << "extraction folder left behind";
}

// A real command-line tool, one that reads every positional argument as an input file, packed
// with --source-in env: through the launcher it prints and ends exactly as when run directly with
// the same arguments, in a pipeline. An appended launcher path would be one more input to it.
TEST_F(ConsolePackage, ARealToolWithTheSourceInTheEnvironmentBehavesAsRunDirectly) {
  std::filesystem::copy_file(BuiltProgram("tests/e2e/wordcount.exe"), app + "\\wordcount.exe");
  const std::string package = Pack("wc.exe", "--console --source-in env --run wordcount.exe");
  const std::string one = dir / "one.txt", two = dir / "two.txt";
  testing_support::WriteText(one, "alpha beta\r\ngamma\r\n");
  testing_support::WriteText(two, "  spaced   words here\n\nlast line without end");
  struct Case {
    const char* what;
    std::string arguments, input;
    uint32_t code;
  };
  const Case cases[] = {
      {"its version", "--version", "", 0},
      {"one file", Quote(one), "", 0},
      {"two files and a total", Quote(one) + " " + Quote(two), "", 0},
      {"standard input", "", "piped in\nthree words here\n", 0},
      {"a file that is missing", Quote(one) + " " + Quote(dir / "missing.txt"), "", 1},
      {"an unknown option", "--bogus", "", 2},
  };
  // The extraction goes to the temporary folder: a /T: option would be one more input.
  const std::optional<std::string> oldTmp = testing_support::EnvironmentVariable("TMP");
  SetEnvironmentVariableA("TMP", base.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Captured launched = RunPiped(Quote(package) + " " + c.arguments, c.input);
    const Captured direct = RunPiped(Quote(app + "\\wordcount.exe") + " " + c.arguments, c.input);
    ASSERT_TRUE(launched.started && direct.started);
    EXPECT_FALSE(direct.out.empty() && direct.err.empty());
    EXPECT_EQ(launched.out, direct.out);
    EXPECT_EQ(launched.err, direct.err);
    EXPECT_EQ(launched.exitCode, c.code);
    EXPECT_EQ(direct.exitCode, c.code);
    EXPECT_TRUE(ExtractionFolders(base).empty()) << "extraction folder left behind";
  }
  // Text-mode standard output: each line ends in CR LF.
  EXPECT_EQ(RunPiped(Quote(package) + " " + Quote(one)).out, "2 3 19 " + one + "\r\n");
  SetEnvironmentVariableA("TMP", oldTmp ? oldTmp->c_str() : nullptr);
}

}  // namespace
