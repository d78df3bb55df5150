// Console packages, built by launchpack.exe with the console launcher it carries, run as a
// shell would run them: standard handles on pipes, the exit code read by the caller, Ctrl+C sent
// to the console they share. The program run through the launcher must behave as the
// program run directly.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/process.h"
#include "support/test_support.h"
#include "zip_builder.h"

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

// Control events go to every process attached to the console, as when typed; the test survives
// them as the launcher does.
BOOL WINAPI IgnoreInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Control events travel through a console: a test run without one makes one, which the
// launcher and its program share. Wine run without a terminal delivers no control event at
// all (GenerateConsoleCtrlEvent fails), so there is nothing to see; on a terminal it does.
// 0 once this console delivers them (and the test survives them), else the error.
DWORD PrepareForControlEvents() {
  if (GetConsoleWindow() == nullptr) AllocConsole();
  SetConsoleCtrlHandler(IgnoreInterrupts, TRUE);
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 0;
  const DWORD error = GetLastError();
  SetConsoleCtrlHandler(IgnoreInterrupts, FALSE);
  return error;
}

// Once the program runs, Ctrl+C is the program's (echo_console's handler ends it with 130): the
// launcher survives it, deletes the extraction folder and passes the program's code on.
TEST_F(ConsolePackage, CtrlCEndsTheProgramAndTheLauncherStillCleansUp) {
  if (const DWORD error = PrepareForControlEvents()) {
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
  SetConsoleCtrlHandler(IgnoreInterrupts, FALSE);
  EXPECT_EQ(code, 130u) << "the program's code on Ctrl+C, passed on";
  EXPECT_TRUE(ExtractionFolders(base).empty()) << "extraction folder left behind";
}

// A raw Deflate stream of `size` zeros (size > 0), made directly: one fixed-code block, a literal
// zero and then matches of 258 bytes one byte back, 13 bits each.
std::vector<uint8_t> DeflatedZeros(size_t size) {
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int length) {
    bits |= static_cast<uint64_t>(value) << count;
    for (count += length; count >= 8; count -= 8, bits >>= 8)
      out.push_back(static_cast<uint8_t>(bits));
  };
  // Huffman codes go first bit first; put() takes bits last first.
  auto code = [](uint32_t value, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1u) << (length - 1 - i);
    return reversed;
  };
  // A literal zero, and the length 258 followed by the distance code 0 (five zero bits).
  const uint32_t zero = code(0x30, 8), length258 = code(0xC5, 8);
  put(1, 1);  // the last block
  put(1, 2);  // fixed codes
  put(zero, 8);
  for (size_t i = 0; i < (size - 1) / 258; ++i) put(length258, 13);
  for (size_t i = 0; i < (size - 1) % 258; ++i) put(zero, 8);
  put(0, 7);  // end of block
  put(0, 7);  // flushes the last bits
  return out;
}

// Ctrl+C while the launcher still extracts cancels the run, as the progress window's Cancel does:
// the extraction stops, the folder goes, the program never starts, the launcher says so on stderr
// and ends with 0. The package holds 2 GiB of zeros ahead of its program (13 MB in the package,
// so that it is quickly made, and its extraction lasts), and Ctrl+C comes once the first of them
// is being written. (Wine's GenerateConsoleCtrlEvent refuses Ctrl+Break; run_sequence_test
// calls the launcher's handler with both.)
TEST_F(ConsolePackage, CtrlCDuringTheExtractionCancelsTheRun) {
  if (const DWORD error = PrepareForControlEvents()) {
    if (std::getenv("LP_REQUIRE_CTRL_C") != nullptr) FAIL() << "no Ctrl+C: error " << error;
    GTEST_SKIP() << "this console delivers no Ctrl+C (error " << error << ")";
  }
  const uint32_t kBig = 512u << 20;
  const std::vector<uint8_t> megabyte(1 << 20, 0);
  uLong crc = crc32(0, nullptr, 0);
  for (uint32_t i = 0; i < kBig >> 20; ++i) crc = crc32(crc, megabyte.data(), 1 << 20);
  std::vector<zip_test::Entry> entries;
  for (int i = 0; i < 4; ++i) {
    zip_test::Entry big{"data/big" + std::to_string(i) + ".bin", DeflatedZeros(kBig)};
    big.rawPayload = true;
    big.crc = static_cast<uint32_t>(crc);
    big.uncompressedSize = kBig;
    entries.push_back(big);
  }
  entries.emplace_back("echo_console.exe", testing_support::ReadBytes(app + "\\echo_console.exe"));
  const std::string zip = dir / "large.zip", package = dir / "large.exe";
  testing_support::WriteBytes(zip, zip_test::Build(entries));
  // Piped: on a terminal the packer would draw its progress there, which is slow under Wine.
  const Captured built =
      RunPiped(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build --zip " + Quote(zip) +
               " --console --run echo_console.exe -o " + Quote(package));
  ASSERT_EQ(built.exitCode, 0u) << built.err;
  const std::string ready = dir / "ready.txt", errors = dir / "err.txt";
  const std::string first = base + "\\qb_ext_temp_0\\data\\big0.bin";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = err;
  SetEnvironmentVariableA("LP_ECHO_READY", ready.c_str());
  std::string line = Quote(package) + " " + Quote("/T:" + base) + " wait";
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process) != FALSE;
  SetEnvironmentVariableA("LP_ECHO_READY", nullptr);
  CloseHandle(err);
  ASSERT_TRUE(started);
  bool extracting = false;
  while (!(extracting = std::filesystem::exists(first)) &&
         WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) {
  }
  EXPECT_TRUE(extracting) << "the launcher ended before it extracted";
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  // A launcher that lets the extraction go on starts the program, which waits to be ended.
  DWORD waited = WAIT_TIMEOUT;
  for (int i = 0; i < 1200 && waited == WAIT_TIMEOUT && !std::filesystem::exists(ready); ++i)
    waited = WaitForSingleObject(process.hProcess, 100);
  if (std::filesystem::exists(ready)) {
    ADD_FAILURE() << "the program started";
    Sleep(200);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    waited = WaitForSingleObject(process.hProcess, 60000);
    std::filesystem::remove(ready);
  }
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the launcher did not end";
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u) << "a cancelled run ends with 0";
  EXPECT_EQ(testing_support::ReadText(errors), "Extraction Cancelled\r\n");
  EXPECT_TRUE(ExtractionFolders(base).empty()) << "extraction folder left behind";
  SetConsoleCtrlHandler(IgnoreInterrupts, FALSE);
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
