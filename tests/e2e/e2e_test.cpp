// Real packages, built by launchpack.exe with the launcher it carries and the probe program as
// the application, run as a user would run them; then a look at what the probe received and at
// what is left on disk.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "extract/extract_all.h"
#include "extract/zip_source.h"
#include "platform/file.h"
#include "platform/wide.h"
#include "support/process.h"
#include "support/test_support.h"
#include "zip_builder.h"

using testing_support::BuiltProgram;
using testing_support::EnvironmentVariable;
using testing_support::ExtractionFolders;
using testing_support::RunProcess;
using testing_support::RunWide;
using testing_support::TempDir;

namespace {

const char kPid[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const char kOtherPid[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1";

struct Report {
  std::vector<std::string> args;
  std::string commandLine;
  bool hasSource = false;  // whether LAUNCHPACK_SOURCE was set for the probe
  std::string source;
  int sources = -1;  // entries of the probe's environment named LAUNCHPACK_SOURCE, in any case
  std::string wide;  // LP_PROBE_WIDE as UTF-8
  std::string cwd;
  std::string dacl;
  std::vector<std::string> files;
  bool sawProgressWindow = false;
};

Report ReadReport(const std::string& path) {
  Report report;
  std::istringstream in(testing_support::ReadText(path));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("arg=", 0) == 0) report.args.push_back(line.substr(4));
    if (line.rfind("cmdline=", 0) == 0) report.commandLine = line.substr(8);
    if (line.rfind("source=", 0) == 0) {
      report.hasSource = true;
      report.source = line.substr(7);
    }
    if (line.rfind("sources=", 0) == 0) report.sources = std::stoi(line.substr(8));
    if (line.rfind("wide=", 0) == 0) report.wide = line.substr(5);
    if (line.rfind("cwd=", 0) == 0) report.cwd = line.substr(4);
    if (line.rfind("dacl=", 0) == 0) report.dacl = line.substr(5);
    if (line.rfind("progress=", 0) == 0) report.sawProgressWindow = true;
    if (line.rfind("file=", 0) == 0) report.files.push_back(line.substr(5));
  }
  return report;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir / "app";
    std::filesystem::create_directories(app + "\\bin");
    std::filesystem::create_directories(app + "\\data");
    std::filesystem::copy_file(BuiltProgram("tests/e2e/probe.exe"), app + "\\probe.exe");
    std::filesystem::copy_file(BuiltProgram("tests/e2e/probe.exe"), app + "\\bin\\probe.exe");
    testing_support::WriteText(app + "\\data\\readme.txt", "sample data\r\n");
    base = dir / "base";
    std::filesystem::create_directories(base);
    report = dir / "report.txt";
    SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableA("LP_PROBE_EXIT", "0");
    SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
  }

  // Builds a package with launchpack.exe and the launcher it carries for the probe's processor
  // (this build's own); returns its path.
  std::string Pack(const std::string& name, const std::string& options) {
    const std::string out = dir / name;
    auto result = RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " +
                             Quote(app) + " -o " + Quote(out) + " " + options);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u) << "launchpack build " << options;
    return out;
  }

  // Runs a package with its arguments, silently, extracting below `base`.
  uint32_t Run(const std::string& package, const std::string& arguments) {
    DeleteFileA(report.c_str());
    auto result = RunProcess(Quote(package) + " " + arguments);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    return result.exitCode;
  }

  bool Reported() const { return std::filesystem::exists(report); }

  TempDir dir;
  std::string app, base, report;
};

struct ArgumentCase {
  const char* what;
  std::string commandLine;                // what follows the package path
  std::vector<std::string> expectedArgs;  // what the probe receives between its path and SFXSOURCE
};

TEST_F(EndToEnd, ArgumentsReachTheProgramExactly) {
  const std::string package = Pack("args.exe", "--run probe.exe --silent");
  const std::string t = "/T:" + base;
  const ArgumentCase cases[] = {
      {"no arguments", "", {}},
      {"spaces", "\"two words\" plain", {"two words", "plain"}},
      {"embedded quotes", "\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"trailing backslash", "\"" + t + "\\\\\" next", {t + "\\", "next"}},
      {"options pass on", "/S /s", {"/S", "/s"}},
      {"lone backslashes", "a\\\\b \\\\", {"a\\\\b", "\\\\"}},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(package, c.commandLine), 0u);
    ASSERT_TRUE(Reported());
    Report r = ReadReport(report);
    ASSERT_GE(r.args.size(), 2u);
    std::vector<std::string> passed(r.args.begin() + 1, r.args.end() - 1);
    EXPECT_EQ(passed, c.expectedArgs);
    EXPECT_EQ(r.args.front(), r.cwd + "\\probe.exe");
    EXPECT_EQ(r.args.back(), "SFXSOURCE:" + package);
    EXPECT_TRUE(std::find(r.files.begin(), r.files.end(), "data/readme.txt") != r.files.end());
    EXPECT_FALSE(std::filesystem::exists(r.cwd)) << "extraction folder left behind: " << r.cwd;
  }
}

// --source-in: how the program learns the launcher's path. arg (and a package built without the
// option) appends SFXSOURCE:<path>; env sets LAUNCHPACK_SOURCE for the program alone, replacing
// one the caller has, in whatever case, and leaves the arguments exactly as given; both does both.
TEST_F(EndToEnd, SourceInArgumentEnvironmentOrBoth) {
  // The temporary folder has a space in its path, and a program waits at the name its first word
  // makes: a program started without arguments must still be quoted, or the system starts that one.
  const std::string temp = dir / "temp with space";
  std::filesystem::create_directories(temp);
  std::filesystem::copy_file(BuiltProgram("tests/e2e/probe.exe"), dir / "temp.exe");
  const std::optional<std::string> oldTmp = EnvironmentVariable("TMP"),
                                   oldTemp = EnvironmentVariable("TEMP");
  SetEnvironmentVariableA("TMP", temp.c_str());
  SetEnvironmentVariableA("TEMP", temp.c_str());
  // A value beyond the code page, which the environment handed on must keep.
  const wchar_t wide[] = L"caf\u00e9 \u4e2d\u6587 \U0001F600";
  const std::string wideUtf8 = "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80";
  SetEnvironmentVariableW(L"LP_PROBE_WIDE", wide);

  struct Mode {
    const char* name;
    std::string options;
    bool argument, variable;
  };
  const Mode modes[] = {
      {"built without --source-in", "", true, false},
      {"arg", "--source-in arg", true, false},
      {"env", "--source-in env", false, true},
      {"both", "--source-in both", true, true},
  };
  std::map<std::string, std::string> packages;
  for (const Mode& m : modes)
    packages[m.name] =
        Pack(std::string("source-") + (m.options.empty() ? "default" : m.name) + ".exe",
             "--run probe.exe --silent " + m.options);
  EXPECT_EQ(testing_support::ReadBytes(packages["arg"]),
            testing_support::ReadBytes(packages["built without --source-in"]));

  const std::pair<std::string, std::vector<std::string>> argumentSets[] = {
      {"", {}},
      {"\"two words\" plain \"\" \"say \\\"hi\\\"\" SFXSOURCE:x",
       {"two words", "plain", "", "say \"hi\"", "SFXSOURCE:x"}},
  };
  // None in the caller's environment, then one of another case that the launcher must replace
  // for the program and leave alone for everyone else.
  for (const char* stale : {static_cast<const char*>(nullptr), "C:\\stale\\old.exe"}) {
    SetEnvironmentVariableA("launchpack_Source", stale);
    for (const Mode& m : modes) {
      for (const auto& [given, expected] : argumentSets) {
        SCOPED_TRACE(std::string(m.name) + ", arguments [" + given + "], " +
                     (stale ? "a stale variable set" : "no variable set"));
        const std::string package = packages[m.name];
        ASSERT_EQ(Run(package, given), 0u);
        ASSERT_TRUE(Reported());
        const Report r = ReadReport(report);
        ASSERT_GE(r.args.size(), 1u);
        EXPECT_EQ(r.args.front(), r.cwd + "\\probe.exe");
        EXPECT_EQ(r.cwd.rfind(temp + "\\qb_ext_temp_", 0), 0u) << r.cwd;
        std::vector<std::string> args(expected);
        if (m.argument) args.push_back("SFXSOURCE:" + package);
        EXPECT_EQ(std::vector<std::string>(r.args.begin() + 1, r.args.end()), args);
        if (m.variable) {
          EXPECT_TRUE(r.hasSource);
          EXPECT_EQ(r.source, package);
          EXPECT_EQ(r.sources, 1) << "the variable is doubled";
        } else {
          EXPECT_EQ(r.hasSource, stale != nullptr);
          EXPECT_EQ(r.source, stale ? stale : "") << "the caller's variable reaches the program";
          EXPECT_EQ(r.sources, stale ? 1 : 0);
        }
        if (!m.argument) {
          // Exactly the arguments given: nothing after them, not even a space.
          EXPECT_EQ(r.commandLine, Quote(r.args.front()) + (given.empty() ? "" : " ") +
                                       (given.empty() ? ""
                                                      : "\"two words\" \"plain\" \"\" "
                                                        "\"say \\\"hi\\\"\" \"SFXSOURCE:x\""));
        }
        EXPECT_EQ(r.wide, wideUtf8) << "the environment handed on bent a value";
        EXPECT_FALSE(std::filesystem::exists(r.cwd)) << "extraction folder left behind: " << r.cwd;
        // The calling shell's environment is as it was.
        EXPECT_EQ(EnvironmentVariable("LAUNCHPACK_SOURCE"),
                  stale ? std::optional<std::string>(stale) : std::nullopt);
        EXPECT_EQ(EnvironmentVariable("TMP"), temp);
      }
    }
  }
  // arg passes the launcher's path exactly as a package without the setting does.
  SetEnvironmentVariableA("launchpack_Source", nullptr);
  ASSERT_EQ(Run(packages["arg"], "a"), 0u);
  const std::string argLine = ReadReport(report).commandLine;
  ASSERT_EQ(Run(packages["built without --source-in"], "a"), 0u);
  const std::string defaultLine = ReadReport(report).commandLine;
  EXPECT_EQ(argLine.substr(argLine.find("\" ")), "\" \"a\" \"SFXSOURCE:" + packages["arg"] + "\"");
  EXPECT_EQ(defaultLine.substr(defaultLine.find("\" ")),
            "\" \"a\" \"SFXSOURCE:" + packages["built without --source-in"] + "\"");

  SetEnvironmentVariableW(L"LP_PROBE_WIDE", nullptr);
  SetEnvironmentVariableA("TMP", oldTmp ? oldTmp->c_str() : nullptr);
  SetEnvironmentVariableA("TEMP", oldTemp ? oldTemp->c_str() : nullptr);
}

TEST_F(EndToEnd, TheBaseFolderOptionChoosesWhereToExtract) {
  const std::string package = Pack("base.exe", "--run bin\\probe.exe --silent");
  // A trailing backslash is removed; the program runs in the extraction folder, not in bin.
  ASSERT_EQ(Run(package, Quote("/T:" + base + "\\\\")), 0u);
  Report r = ReadReport(report);
  EXPECT_EQ(r.cwd, base + "\\qb_ext_temp_0");
  EXPECT_EQ(r.args.front(), base + "\\qb_ext_temp_0\\bin\\probe.exe");
  EXPECT_TRUE(ExtractionFolders(base).empty());

  // Folders of earlier runs are skipped.
  std::filesystem::create_directory(base + "\\qb_ext_temp_0");
  std::filesystem::create_directory(base + "\\qb_ext_temp_1");
  ASSERT_EQ(Run(package, Quote("/T:" + base)), 0u);
  EXPECT_EQ(ReadReport(report).cwd, base + "\\qb_ext_temp_2");
  EXPECT_EQ(ExtractionFolders(base), (std::vector<std::string>{"qb_ext_temp_0", "qb_ext_temp_1"}));

  // A folder that does not exist is ignored: the temporary folder is used.
  ASSERT_EQ(Run(package, Quote("/T:" + base + "\\missing")), 0u);
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  std::string tempFolder = temp;
  while (!tempFolder.empty() && tempFolder.back() == '\\') tempFolder.pop_back();
  r = ReadReport(report);
  EXPECT_EQ(r.cwd.rfind(tempFolder + "\\qb_ext_temp_", 0), 0u) << r.cwd;
  EXPECT_FALSE(std::filesystem::exists(r.cwd));
}

// The user this test runs as, in the string form of a security identifier.
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size > 0 ? size : 1);
  char* text = nullptr;
  std::string sid = "?";
  if (GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// The trustees of an SDDL access list ("D:P(A;OICI;FA;;;SY)(...)" gives SY, ...), in order.
std::vector<std::string> Trustees(const std::string& dacl) {
  std::vector<std::string> trustees;
  for (size_t open = dacl.find('('); open != std::string::npos; open = dacl.find('(', open + 1)) {
    const size_t close = dacl.find(')', open);
    const size_t last = dacl.rfind(';', close);
    if (close == std::string::npos || last == std::string::npos || last < open) break;
    trustees.push_back(dacl.substr(last + 1, close - last - 1));
  }
  return trustees;
}

// Makes a console program of a copy of the probe, as if it had been linked for the console:
// the subsystem field of its PE optional header (offset 68 in both PE32 and PE32+) becomes 3.
void MakeConsoleProgram(const std::string& path) {
  std::vector<uint8_t> bytes = testing_support::ReadBytes(path);
  ASSERT_GT(bytes.size(), 0x40u);
  const uint32_t pe =
      bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | uint32_t{bytes[0x3F]} << 24;
  const size_t subsystem = pe + 4 + 20 + 68;
  ASSERT_LT(subsystem + 1, bytes.size());
  ASSERT_EQ(bytes[subsystem], 2) << "the probe is a GUI program";
  bytes[subsystem] = 3;
  testing_support::WriteBytes(path, bytes);
}

// Starts a command line as Explorer starts a launcher: with no console to inherit, so that a
// console program it starts gets a console host of its own. Returns the exit code.
uint32_t RunWithoutConsole(const std::string& commandLine, const std::string& folder) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                             nullptr, folder.empty() ? nullptr : folder.c_str(), &startup,
                             &process))
      << commandLine;
  if (process.hProcess == nullptr) return ~0u;
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

struct LauncherCase {
  const char* what;
  std::string launcher;       // how the package is named on the command line
  std::string arguments;      // what follows it
  std::string workingFolder;  // where it is started
  bool silent;                // false: the option must not have turned the progress window off
};

// Each row a way the launcher was seen to misread its options or its base folder, or to leave
// something behind. Silent rows run the probe below `base` and must leave nothing there, in a
// folder only this user (and SYSTEM and the Administrators) may open. The other rows are packages
// that show the progress window, given an argument that merely holds "/S": the window is still
// asked for (without a display nothing runs then; with one the probe sees the window).
TEST_F(EndToEnd, LauncherOptionsAndBaseFolder) {
  const std::string silent = Pack("silent.exe", "--run probe.exe --silent");
  const std::string windowed = Pack("windowed.exe", "--run probe.exe --title LpWindowed");
  std::filesystem::remove(app + "\\bin\\probe.exe");
  MakeConsoleProgram(app + "\\probe.exe");
  const std::string console = Pack("console.exe", "--run probe.exe --silent");
  // A launcher started through a folder whose name starts with S, its path written with forward
  // slashes: its own path holds "/S".
  std::filesystem::create_directories(dir / "Setup");
  std::filesystem::copy_file(windowed, dir / "Setup\\windowed.exe");
  std::string ownPathWithS = dir / "Setup\\windowed.exe";
  std::replace(ownPathWithS.begin(), ownPathWithS.end(), '\\', '/');
  std::string forwardBase = base;
  std::replace(forwardBase.begin(), forwardBase.end(), '\\', '/');
  const std::string t = Quote("/T:" + base);

  const LauncherCase cases[] = {
      {"/T:. from inside the base folder", Quote(silent), "/T:.", base, true},
      {"/T: relative to the current folder", Quote(silent), "/T:base", dir.str(), true},
      {"/T: with forward slashes", Quote(silent), Quote("/T:" + forwardBase), "", true},
      {"/t: in lower case, forward slashes, trailing slash", Quote(silent),
       Quote("/t:" + forwardBase + "/"), "", true},
      {"an argument that ends in /Search", Quote(windowed), t + " https://example.org/Search", "",
       false},
      {"an argument that is a path with forward slashes", Quote(windowed),
       t + " C:/Users/Sam/file.txt", "", false},
      {"the launcher's own path holds /S", Quote(ownPathWithS), t, "", false},
      {"a console program (last: its console host may still hold a folder left behind)",
       Quote(console), t, "", true},
  };
  const std::string user = CurrentUserSid();
  SetEnvironmentVariableA("LP_PROBE_DIALOG", "LpWindowed");
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(report.c_str());
    const uint32_t exitCode = RunWithoutConsole(c.launcher + " " + c.arguments, c.workingFolder);
    if (c.silent) {
      EXPECT_EQ(exitCode, 0u);
      ASSERT_TRUE(Reported());
      const Report r = ReadReport(report);
      EXPECT_EQ(r.cwd, base + "\\qb_ext_temp_0");
      EXPECT_FALSE(r.sawProgressWindow);
      EXPECT_TRUE(std::find(r.files.begin(), r.files.end(), "data/readme.txt") != r.files.end());
      EXPECT_FALSE(Trustees(r.dacl).empty()) << r.dacl;
      for (const std::string& trustee : Trustees(r.dacl))
        EXPECT_TRUE(trustee == user || trustee == "SY" || trustee == "BA")
            << trustee << " may open the extraction folder: " << r.dacl;
    } else {
      EXPECT_TRUE(!Reported() || ReadReport(report).sawProgressWindow)
          << "the run went without its progress window";
    }
    EXPECT_TRUE(ExtractionFolders(base).empty()) << "left behind in " << base;
    std::error_code ignored;
    for (const std::string& left : ExtractionFolders(base))
      std::filesystem::remove_all(base + "\\" + left, ignored);
  }
  SetEnvironmentVariableA("LP_PROBE_DIALOG", nullptr);
}

TEST_F(EndToEnd, ExitCodesPassThroughInFull) {
  const std::string package = Pack("codes.exe", "--run probe.exe --silent");
  for (const char* code : {"0", "1", "255", "256", "259", "3221225477", "4294967295"}) {
    SetEnvironmentVariableA("LP_PROBE_EXIT", code);
    EXPECT_EQ(std::to_string(Run(package, Quote("/T:" + base))), code);
  }
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

// Replaces bytes of a package in place (same length), as a damaged or hand-edited package.
void Patch(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::vector<uint8_t> bytes = testing_support::ReadBytes(path);
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end()) << from;
  std::copy(to.begin(), to.end(), at);
  testing_support::WriteBytes(path, bytes);
}

TEST_F(EndToEnd, EncryptedPackagesNeedTheirIdentifier) {
  const std::string good = Pack("good.exe", std::string("--run probe.exe --silent --pid ") + kPid);
  EXPECT_EQ(Run(good, Quote("/T:" + base)), 0u);
  EXPECT_TRUE(Reported());

  // The same package with another identifier derives the wrong password: every entry fails its
  // check, nothing is started, and the run says so with ERROR_FILE_NOT_FOUND.
  const std::string wrong =
      Pack("wrong.exe", std::string("--run probe.exe --silent --pid ") + kPid);
  Patch(wrong, kPid, kOtherPid);
  EXPECT_EQ(Run(wrong, Quote("/T:" + base)), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Reported());
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

TEST_F(EndToEnd, RunsThatCannotStartAnythingSaySo) {
  const std::string plain = Pack("plain.exe", "--run probe.exe --silent");

  // No Run setting: nothing to start, which is not a failure.
  const std::string noRun = dir / "norun.exe";
  std::filesystem::copy_file(plain, noRun);
  Patch(noRun, "<Run>probe.exe</Run>", "<Rux>probe.exe</Rux>");
  EXPECT_EQ(Run(noRun, Quote("/T:" + base)), 0u);
  EXPECT_FALSE(Reported());

  // An archive that cannot be opened (its end record destroyed).
  const std::string damaged = dir / "damaged.exe";
  std::filesystem::copy_file(plain, damaged);
  Patch(damaged, std::string("PK\x05\x06", 4), "XXXX");
  EXPECT_EQ(Run(damaged, Quote("/T:" + base)), static_cast<uint32_t>(ERROR_FILE_CORRUPT));
  EXPECT_FALSE(Reported());

  // The bare launcher: no data segment, and so no archive either.
  EXPECT_EQ(Run(BuiltProgram("src/app/launcher.exe"), "/S " + Quote("/T:" + base)),
            static_cast<uint32_t>(ERROR_FILE_CORRUPT));

  // A package whose marker is gone: its archive still opens and extracts, but nothing names a
  // program to start.
  const std::string noSegment = dir / "nosegment.exe";
  std::filesystem::copy_file(plain, noSegment);
  {
    std::vector<uint8_t> bytes = testing_support::ReadBytes(noSegment);
    const uint8_t marker[] = {0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B};
    auto at = std::search(bytes.begin() + 100000, bytes.end(), marker, marker + 6);
    ASSERT_NE(at, bytes.end());
    *at = 0;
    testing_support::WriteBytes(noSegment, bytes);
  }
  EXPECT_EQ(Run(noSegment, "/S " + Quote("/T:" + base)), static_cast<uint32_t>(ERROR_BAD_FORMAT));
  EXPECT_FALSE(Reported());

  // Without a display the progress window cannot be made: nothing runs, and the run says so.
  EXPECT_NE(Run(Pack("windowed.exe", "--run probe.exe"), Quote("/T:" + base)), 0u);
  EXPECT_FALSE(Reported());

  EXPECT_TRUE(ExtractionFolders(base).empty());
}

TEST_F(EndToEnd, TwoLaunchersStartedTogetherUseTwoFolders) {
  const std::string package = Pack("twice.exe", "--run probe.exe --silent");
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "1500");
  const std::string reports[2] = {dir / "r0.txt", dir / "r1.txt"};
  PROCESS_INFORMATION processes[2] = {};
  for (int i = 0; i < 2; ++i) {
    SetEnvironmentVariableA("LP_PROBE_REPORT", reports[i].c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string line = Quote(package) + " " + Quote("/T:" + base);
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &processes[i]));
  }
  for (auto& process : processes) {
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  const std::string first = ReadReport(reports[0]).cwd, second = ReadReport(reports[1]).cwd;
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadReport(reports[0]).files, ReadReport(reports[1]).files);
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

// Runs a command line whose program is started by the form of its path that Windows takes as it
// is; the full exit code, or ~0 when it did not start.
uint32_t RunVerbatim(const std::string& program, const std::string& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = platform::Widen(commandLine);
  if (!CreateProcessW(platform::Widen("\\\\?\\" + program).c_str(), &line[0], nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &process))
    return ~0u;
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 1);
  DWORD code = ~0u;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// A package named like a device (con.exe and the others, in any case) opens its own file, not the
// device, and runs as under any other name. Such names cannot be made or started by their plain
// paths (those open the device), so the package is copied and started by the form of its path
// that Windows takes as it is.
TEST_F(EndToEnd, APackageNamedLikeADeviceReadsItsOwnFile) {
  const std::string folder = dir / "devices";
  std::filesystem::create_directories(folder);
  struct Kind {
    const char* what;
    std::string package;
  };
  const Kind kinds[] = {{"silent", Pack("silent.exe", "--run probe.exe --silent")},
                        {"console", Pack("console.exe", "--console --run probe.exe")}};
  for (const Kind& kind : kinds) {
    for (const char* name : {"con.exe", "nul.exe", "aux.exe", "PRN.exe", "com1.exe", "Lpt1.exe"}) {
      SCOPED_TRACE(std::string(kind.what) + " " + name);
      const std::string named = folder + "\\" + name;
      const std::wstring verbatim = platform::Widen("\\\\?\\" + named);
      ASSERT_TRUE(CopyFileW(platform::Widen(kind.package).c_str(), verbatim.c_str(), FALSE))
          << GetLastError();
      DeleteFileA(report.c_str());
      EXPECT_EQ(RunVerbatim(named, Quote(named) + " " + Quote("/T:" + base)), 0u);
      EXPECT_TRUE(Reported());
      if (Reported()) {
        const Report r = ReadReport(report);
        EXPECT_EQ(r.args.back(), "SFXSOURCE:" + named);
        EXPECT_NE(std::find(r.files.begin(), r.files.end(), "data/readme.txt"), r.files.end());
      }
      EXPECT_TRUE(DeleteFileW(verbatim.c_str())) << GetLastError();
      EXPECT_TRUE(ExtractionFolders(base).empty());
    }
  }
}

// An archive made by another tool whose entries carry DOS dates and times that name no moment,
// the program's own among them. Every unzip extracts such files, whose data are sound: so does
// the launcher, which starts the program.
TEST_F(EndToEnd, EntriesWithImpossibleTimesStillRunTheProgram) {
  auto date = [](unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  };
  auto time = [](unsigned hour, unsigned minute, unsigned second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  };
  struct Case {
    const char* name;
    uint16_t date, time;
  };
  const Case cases[] = {
      {"probe.exe", 0xFFFF, 0xFFFF},  // all bits set
      {"data/zero.txt", 0, 0},
      {"data/february.txt", date(2024, 2, 30), time(12, 0, 0)},
      {"data/month13.txt", date(2024, 13, 1), time(12, 0, 0)},
      {"data/hour25.txt", date(2024, 5, 10), time(25, 0, 0)},
      {"data/minute60.txt", date(2024, 5, 10), time(12, 60, 0)},
      {"data/valid.txt", date(2024, 5, 10), time(12, 0, 0)},
  };
  std::vector<zip_test::Entry> entries;
  for (const Case& c : cases) {
    zip_test::Entry entry{c.name, std::string(c.name) == "probe.exe"
                                      ? testing_support::ReadBytes(app + "\\probe.exe")
                                      : zip_test::Bytes(std::string("text of ") + c.name)};
    entry.date = c.date;
    entry.time = c.time;
    entries.push_back(entry);
  }
  const std::string zip = dir / "times.zip", package = dir / "times.exe";
  testing_support::WriteBytes(zip, zip_test::Build(entries));
  const auto built = RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build --zip " +
                                Quote(zip) + " --run probe.exe --silent -o " + Quote(package));
  ASSERT_EQ(built.exitCode, 0u);
  EXPECT_EQ(Run(package, Quote("/T:" + base)), 0u);
  ASSERT_TRUE(Reported());
  const Report r = ReadReport(report);
  for (const Case& c : cases)
    EXPECT_NE(std::find(r.files.begin(), r.files.end(), c.name), r.files.end()) << c.name;
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

// Pairs of names in tests/e2e/names.zip, made by Python's zipfile (names_zip.py): each the same
// file to Windows, in the archive's order, the first of each pair holding "first NAME".
const std::pair<const char*, const char*> kOneFileToWindows[] = {
    {u8"\u1ec6.txt", u8"\u1ec7.txt"}, {u8"\u0531.txt", u8"\u0561.txt"},
    {u8"\u01c4.txt", u8"\u01c6.txt"}, {u8"\uff21.txt", u8"\uff41.txt"},
    {u8"\u216b.txt", u8"\u217b.txt"}, {u8"\u24b6.txt", u8"\u24d0.txt"},
    {u8"\u10a0.txt", u8"\u2d00.txt"}, {"AAAAAAAAAAAA.txt", "AAAAAA~1.TXT"},
};

// The archive, with the short name of its long name made the one this file system gives: Windows
// gives AAAAAA~1.TXT, Wine a name of its own with a hash in it.
std::vector<uint8_t> NamesArchive(const TempDir& dir) {
  std::vector<uint8_t> zip =
      testing_support::ReadBytes(testing_support::BuiltProgram("tests/e2e/names.zip"));
  const std::string longName = dir / "AAAAAAAAAAAA.txt";
  testing_support::WriteText(longName, "x");
  wchar_t shortPath[MAX_PATH] = {};
  EXPECT_NE(GetShortPathNameW(platform::Widen(longName).c_str(), shortPath, MAX_PATH), 0u);
  DeleteFileA(longName.c_str());
  const std::string shortName = std::filesystem::path(shortPath).filename().string();
  const std::string windows = "AAAAAA~1.TXT";
  EXPECT_EQ(shortName.size(), windows.size()) << shortName;
  if (shortName.size() != windows.size()) return zip;
  for (auto at = zip.begin();
       (at = std::search(at, zip.end(), windows.begin(), windows.end())) != zip.end();)
    at = std::copy(shortName.begin(), shortName.end(), at);
  return zip;
}

std::string ReadUtf8File(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path)) return "(missing)";
  std::string text(64, '\0');
  text.resize(file.Read(&text[0], text.size()));
  return text;
}

// An archive made by another tool holding names that Windows takes for one file (in any script,
// and a long name beside a short name of it): the second of each pair never opens or replaces
// the first; the extraction reports it as failed, and the program sees the first intact.
TEST_F(EndToEnd, NoEntryReplacesAFileAnEarlierEntryMade) {
  const std::vector<uint8_t> zip = NamesArchive(dir);

  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(zip));
  ZipEntryInfo info;
  const std::string out = dir / "out";
  const ExtractReport extracted = ExtractAll(reader, info, out, 0, "", nullptr, nullptr, nullptr);
  std::vector<std::string> failed, expected;
  for (const EntryFailure& f : extracted.failures) {
    failed.push_back(f.name);
    EXPECT_NE(f.systemError, 0u) << f.name << ": " << f.error;
  }
  for (const auto& [first, second] : kOneFileToWindows) {
    expected.push_back(second);
    EXPECT_EQ(ReadUtf8File(out + "\\" + first), std::string("first ") + first);
  }
  // The short name as the archive now spells it.
  ZipReader names;
  names.OpenArchive(std::make_unique<MemoryZipSource>(zip));
  names.GetEntryInfo(info, static_cast<uint16_t>(names.GetEntryCount() - 1));
  expected.back() = info.m_szFileName;
  EXPECT_EQ(failed, expected);

  // The launcher: a package around the same archive, run as a user runs it.
  const std::string header = "<QB_ZCD><Run>probe.exe</Run><Prog>0</Prog></QB_ZCD>";
  std::vector<uint8_t> package =
      testing_support::ReadBytes(testing_support::BuiltProgram("src/app/launcher.exe"));
  const std::string segment = std::string("\x0B\x0B\xAF\xAF\x0B\x0B", 6) +
                              std::string({static_cast<char>(header.size()), 0, 0, 0}) + header;
  package.insert(package.end(), segment.begin(), segment.end());
  package.insert(package.end(), zip.begin(), zip.end());
  const std::string path = dir / "names.exe";
  testing_support::WriteBytes(path, package);
  SetEnvironmentVariableA("LP_PROBE_TEXTS", "1");
  const uint32_t code = Run(path, Quote("/T:" + base));
  SetEnvironmentVariableA("LP_PROBE_TEXTS", nullptr);
  // A run that stops at a failed entry starts nothing; one that goes on must show the first
  // files as they were written.
  if (Reported()) {
    std::istringstream lines(testing_support::ReadText(report));
    std::map<std::string, std::string> texts;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("text=", 0) != 0) continue;
      const size_t colon = line.find(':');
      texts[line.substr(5, colon - 5)] = line.substr(colon + 1);
    }
    for (const auto& [first, second] : kOneFileToWindows)
      EXPECT_EQ(texts[first], std::string("first ") + first) << second << " replaced it";
  } else {
    EXPECT_NE(code, 0u) << "nothing was started, and the run said nothing";
  }
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

// True when the ANSI code page holds every character of the text.
bool AnsiHolds(const std::string& utf8) {
  const std::wstring wide = platform::Widen(utf8);
  BOOL lost = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      nullptr, 0, nullptr, &lost);
  return lost == FALSE;
}

// A package in a folder named in Japanese, with a Japanese title, a program and an entry named in
// Japanese and Greek, run with arguments in several scripts, extracting into a temporary folder or
// a /T: folder named in Cyrillic and Chinese, on a system whose ANSI code page holds none of it.
// Everything arrives as it was written, and nothing is left behind.
TEST_F(EndToEnd, TextInAnyLanguageArrivesWhole) {
  const std::string program = u8"\u30d7\u30ed\u30fc\u30d6.exe";  // プローブ.exe
  const std::string greek =
      u8"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt";  // Ελληνικά.txt
  const std::string title =
      u8"\u65e5\u672c\u8a9e\u306e\u30bf\u30a4\u30c8\u30eb";  // 日本語のタイトル
  const std::vector<std::string> given = {
      u8"\u041f\u0440\u0438\u0432\u0435\u0442",  // Привет
      u8"\u65e5\u672c\u8a9e \u6587\u5b57",       // 日本語 文字 (a space inside)
      u8"\u0393\u03b5\u03b9\u03ac",              // Γειά
      u8"\U0001F600\U0001F389",                  // two emoji, beyond the BMP
      u8"caf\u00e9 /s-\u0430\u0431\u0432",       // café /s-абв: no /S option inside
  };
  for (const std::string& text : {program, greek, title, given[0], given[1], given[3]})
    ASSERT_FALSE(AnsiHolds(text)) << "the ANSI code page (" << GetACP() << ") holds " << text;

  const std::filesystem::path root = dir.path();
  const std::filesystem::path appFolder = root / "app";
  std::filesystem::copy_file(appFolder / "probe.exe", appFolder / std::filesystem::u8path(program));
  FILE* entry = _wfopen((appFolder / "data" / std::filesystem::u8path(greek)).c_str(), L"wb");
  ASSERT_NE(entry, nullptr);
  std::fputs("Greek\r\n", entry);
  std::fclose(entry);
  const std::filesystem::path home = root / std::filesystem::u8path(u8"\u65e5\u672c");  // 日本
  const std::filesystem::path temp =
      root /
      std::filesystem::u8path(u8"\u0412\u0440\u0435\u043c\u044f \u4e34\u65f6");  // Время 临时
  const std::filesystem::path named =
      root / std::filesystem::u8path(u8"\u0411\u0430\u0437\u0430 \u57fa\u5730");  // База 基地
  for (const auto& folder : {home, temp, named}) std::filesystem::create_directories(folder);
  const std::string package = (home / std::filesystem::u8path(u8"\u8d77\u52d5.exe")).u8string();

  ASSERT_EQ(RunWide(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " +
                    Quote(appFolder.u8string()) + " --run " + Quote(program) + " --title " +
                    Quote(title) + " --silent -o " + Quote(package)),
            0u);

  const std::optional<std::string> oldTmp = EnvironmentVariable("TMP"),
                                   oldTemp = EnvironmentVariable("TEMP");
  SetEnvironmentVariableW(L"TMP", temp.wstring().c_str());
  SetEnvironmentVariableW(L"TEMP", temp.wstring().c_str());
  SetEnvironmentVariableA("LP_PROBE_EXIT", "7");
  std::string arguments;
  for (const std::string& argument : given) arguments += " " + Quote(argument);

  struct Where {
    const char* what;
    std::string option;  // what follows the arguments
    std::filesystem::path folder;
  };
  const Where places[] = {{"the temporary folder", "", temp},
                          {"the /T: folder", " " + Quote("/T:" + named.u8string()), named}};
  for (const Where& where : places) {
    SCOPED_TRACE(where.what);
    DeleteFileA(report.c_str());
    EXPECT_EQ(RunWide(Quote(package) + arguments + where.option), 7u);
    ASSERT_TRUE(Reported());
    const Report r = ReadReport(report);
    std::vector<std::string> expected = {r.cwd + "\\" + program};
    expected.insert(expected.end(), given.begin(), given.end());
    if (!where.option.empty()) expected.push_back("/T:" + named.u8string());
    expected.push_back("SFXSOURCE:" + package);
    EXPECT_EQ(r.args, expected);
    EXPECT_EQ(r.cwd.rfind(where.folder.u8string() + "\\qb_ext_temp_", 0), 0u) << r.cwd;
    EXPECT_NE(std::find(r.files.begin(), r.files.end(), "data/" + greek), r.files.end());
    EXPECT_NE(std::find(r.files.begin(), r.files.end(), program), r.files.end());
    EXPECT_TRUE(std::filesystem::is_empty(where.folder)) << "left behind in " << where.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp));

  SetEnvironmentVariableA("TMP", oldTmp ? oldTmp->c_str() : nullptr);
  SetEnvironmentVariableA("TEMP", oldTemp ? oldTemp->c_str() : nullptr);
}

}  // namespace
