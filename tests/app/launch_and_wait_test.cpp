// LaunchAndWait with the probe program as the started process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "app/launch_and_wait.h"
#include "support/process.h"
#include "support/test_support.h"

namespace {

const std::string kProbe = testing_support::BuiltProgram("tests/e2e/probe.exe");

class LaunchAndWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableA("LP_PROBE_REPORT", nullptr);
    SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
    SetEnvironmentVariableA("LP_PROBE_EXIT", "0");
  }
};

TEST_F(LaunchAndWaitTest, ReturnsTheExitCodeOrTheReasonTheStartFailed) {
  SetEnvironmentVariableA("LP_PROBE_EXIT", "4294967295");
  EXPECT_EQ(static_cast<unsigned>(LaunchAndWait(kProbe, "\"x\" ", "", 1, 0)), 4294967295u);
  EXPECT_EQ(LaunchAndWait(kProbe + ".missing", "\"x\" ", "", 1, 0), ERROR_FILE_NOT_FOUND);
  // A command line beyond what the system takes is refused whole, never cut.
  EXPECT_EQ(LaunchAndWait(kProbe, std::string(40000, 'a'), "", 1, 0), ERROR_FILENAME_EXCED_RANGE);
}

// A variable for the program alone: it replaces the launcher's own of that name (in any case) for
// the program, and the launcher keeps its own.
TEST_F(LaunchAndWaitTest, AProgramVariableIsTheProgramsAlone) {
  testing_support::TempDir dir;
  const std::string report = dir / "report.txt";
  SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
  SetEnvironmentVariableA("Launchpack_Source", "mine");
  auto reported = [&report](const char* key) {
    std::vector<std::string> values;
    std::istringstream in(testing_support::ReadText(report));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) values.push_back(line.substr(std::strlen(key)));
    return values;
  };
  EXPECT_EQ(LaunchAndWait(kProbe, "\"x\"", "", 1, 0), 0);
  EXPECT_EQ(reported("source="), std::vector<std::string>{"mine"}) << "inherited as it is";

  const ProgramVariable variable{"LAUNCHPACK_SOURCE", "C:\\dl\\setup.exe"};
  EXPECT_EQ(LaunchAndWait(kProbe, "\"x\"", "", 1, 0, &variable), 0);
  EXPECT_EQ(reported("source="), std::vector<std::string>{"C:\\dl\\setup.exe"});
  EXPECT_EQ(reported("sources="), std::vector<std::string>{"1"});
  EXPECT_EQ(reported("arg="), (std::vector<std::string>{kProbe, "x"}));
  EXPECT_EQ(testing_support::EnvironmentVariable("LAUNCHPACK_SOURCE"), "mine");
  SetEnvironmentVariableA("Launchpack_Source", nullptr);
  SetEnvironmentVariableA("LP_PROBE_REPORT", nullptr);
}

TEST_F(LaunchAndWaitTest, AQuitRequestDoesNotEndTheWait) {
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "500");
  SetEnvironmentVariableA("LP_PROBE_EXIT", "5");
  PostQuitMessage(0);
  const DWORD start = GetTickCount();
  EXPECT_EQ(LaunchAndWait(kProbe, "\"x\" ", "", 1, 0), 5);
  EXPECT_GE(GetTickCount() - start, 400u);
}

TEST_F(LaunchAndWaitTest, WithoutWaitingTheCodeIsStillActive) {
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "500");
  EXPECT_EQ(LaunchAndWait(kProbe, "\"x\" ", "", 0, 0), static_cast<int>(STILL_ACTIVE));
}

// A console launcher's standard handles, as its caller gave them: output on a pipe that cannot
// be inherited (a parent need not hand its handles over inheritable), no input at all, an invalid
// error handle. The program still writes to that pipe, and the run does not fail for the rest.
// Last here: from PassStandardHandles on, this process launches as a console launcher does.
TEST_F(LaunchAndWaitTest, StandardHandlesReachTheProgramInheritableOrNot) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  DWORD flags = 1;
  ASSERT_TRUE(GetHandleInformation(write, &flags));
  ASSERT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  const HANDLE oldInput = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE oldOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE oldError = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, write);
  SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
  PassStandardHandles();
  const int code = LaunchAndWait(testing_support::BuiltProgram("tests/e2e/echo_console.exe"),
                                 "\"two words\" \"exit:5\"", "", kWaitForProgram, kShowNormal);
  SetStdHandle(STD_INPUT_HANDLE, oldInput);
  SetStdHandle(STD_OUTPUT_HANDLE, oldOutput);
  SetStdHandle(STD_ERROR_HANDLE, oldError);
  CloseHandle(write);
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(read);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(text, "arg=two words\r\narg=exit:5\r\n");
}

}  // namespace
