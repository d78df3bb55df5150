// Cached packages and leftovers of killed launchers, end to end: real packages built by
// launchpack.exe with the probe as the application, run as a user runs them, then a look at what
// the probe saw and at what is left on disk.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/process.h"
#include "support/test_support.h"

using testing_support::BuiltProgram;
using testing_support::ExtractionFolders;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// What the probe saw: its working folder and the files below it.
struct Seen {
  std::string cwd;
  std::vector<std::string> files;
  bool Has(const std::string& file) const {
    return std::find(files.begin(), files.end(), file) != files.end();
  }
};

Seen ReadSeen(const std::string& path) {
  Seen seen;
  std::istringstream in(testing_support::ReadText(path));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cwd=", 0) == 0) seen.cwd = line.substr(4);
    if (line.rfind("file=", 0) == 0) seen.files.push_back(line.substr(5));
  }
  return seen;
}

std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A launcher started without waiting for it.
struct Started {
  PROCESS_INFORMATION process{};
  explicit Started(const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string line = commandLine;
    EXPECT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
  }
  ~Started() {
    if (process.hProcess == nullptr) return;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
      TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  uint32_t Wait() {
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
  }
};

// Waits up to 20 s for a file to appear.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) Sleep(100);
  return fs::exists(path);
}

class CachedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir / "app";
    fs::create_directories(app + "\\data");
    fs::copy_file(BuiltProgram("tests/e2e/probe.exe"), app + "\\probe.exe");
    testing_support::WriteText(app + "\\data\\readme.txt", "sample data\r\n");
    base = dir / "base";
    fs::create_directories(base);
    appFolder = base + "\\Launchpack\\Probe";
    report = dir / "report.txt";
    SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableA("LP_PROBE_EXIT", "7");
    SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
  }

  std::string Pack(const std::string& name, const std::string& options) {
    const std::string out = dir / name;
    auto result = RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " +
                             Quote(app) + " -o " + Quote(out) + " --run probe.exe " + options);
    EXPECT_EQ(result.exitCode, 0u) << "launchpack build " << options;
    return out;
  }

  // Runs a package below `base`; the probe's exit code when it ran.
  uint32_t Run(const std::string& package) {
    DeleteFileA(report.c_str());
    auto result = RunProcess(Quote(package) + " " + Quote("/T:" + base));
    EXPECT_FALSE(result.timedOut);
    return result.exitCode;
  }

  // The one key folder of the app, empty when there is not exactly one.
  std::string OnlyKey() {
    const std::vector<std::string> keys = Subfolders(appFolder);
    return keys.size() == 1 ? appFolder + "\\" + keys[0] : std::string();
  }

  TempDir dir;
  std::string app, base, appFolder, report;
};

TEST_F(CachedPackage, FirstRunPublishesLaterRunsUseItAndADamagedOneIsExtractedAfresh) {
  const std::string package = Pack("cached.exe", "--silent --cache --app-id Probe");

  // First start: extracted, published whole, run from there.
  const DWORD firstStart = GetTickCount();
  EXPECT_EQ(Run(package), 7u);
  const DWORD firstMs = GetTickCount() - firstStart;
  const std::string key = OnlyKey();
  ASSERT_FALSE(key.empty()) << "published: " << ::testing::PrintToString(Subfolders(appFolder));
  EXPECT_EQ(fs::path(key).filename().string().size(), 64u);
  Seen seen = ReadSeen(report);
  EXPECT_EQ(seen.cwd, key + "\\app");
  EXPECT_EQ(seen.files, (std::vector<std::string>{"data/readme.txt", "probe.exe"}))
      << "the program's folder holds the archive's files and nothing of the launcher's";
  EXPECT_TRUE(ExtractionFolders(appFolder).empty());
  EXPECT_TRUE(ExtractionFolders(base).empty());

  // Later start: the same folder, not extracted again (a file the program added is still there).
  testing_support::WriteText(key + "\\app\\added-by-the-program.txt", "x");
  const DWORD secondStart = GetTickCount();
  EXPECT_EQ(Run(package), 7u);
  const DWORD secondMs = GetTickCount() - secondStart;
  seen = ReadSeen(report);
  EXPECT_EQ(seen.cwd, key + "\\app");
  EXPECT_TRUE(seen.Has("added-by-the-program.txt"));
  EXPECT_EQ(OnlyKey(), key) << "nothing deleted";
  std::printf("first start %lu ms, second start %lu ms\n", static_cast<unsigned long>(firstMs),
              static_cast<unsigned long>(secondMs));

  // Damage of every kind is noticed, and the next start extracts afresh: never runs it.
  const std::pair<const char*, std::function<void()>> damages[] = {
      {"a file deleted", [&] { fs::remove(key + "\\app\\data\\readme.txt"); }},
      {"a file changed", [&] { testing_support::WriteText(key + "\\app\\data\\readme.txt", "?"); }},
      {"the manifest gone", [&] { fs::remove(key + "\\.launchpack-manifest"); }},
      {"the lock gone, a removal half done",
       [&] {
         fs::remove(key + "\\.launchpack-lock");
         fs::remove(key + "\\app\\probe.exe");
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    testing_support::WriteText(key + "\\app\\added-by-the-program.txt", "x");
    damage();
    EXPECT_EQ(Run(package), 7u);
    seen = ReadSeen(report);
    EXPECT_EQ(seen.cwd, key + "\\app");
    EXPECT_EQ(seen.files, (std::vector<std::string>{"data/readme.txt", "probe.exe"}));
    EXPECT_EQ(testing_support::ReadText(key + "\\app\\data\\readme.txt"), "sample data\r\n");
    EXPECT_EQ(Subfolders(appFolder), std::vector<std::string>{fs::path(key).filename().string()});
  }
}

TEST_F(CachedPackage, TwoLaunchersStartedTogetherBothRunAndLeaveOneFolder) {
  const std::string package = Pack("twice.exe", "--silent --cache --app-id Probe");
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "1500");
  const std::string reports[2] = {dir / "r0.txt", dir / "r1.txt"};
  std::vector<std::unique_ptr<Started>> launchers;
  for (const std::string& r : reports) {
    SetEnvironmentVariableA("LP_PROBE_REPORT", r.c_str());
    launchers.push_back(std::make_unique<Started>(Quote(package) + " " + Quote("/T:" + base)));
  }
  for (auto& launcher : launchers) EXPECT_EQ(launcher->Wait(), 7u);
  const std::string key = OnlyKey();
  ASSERT_FALSE(key.empty()) << ::testing::PrintToString(Subfolders(appFolder));
  for (const std::string& r : reports) EXPECT_EQ(ReadSeen(r).cwd, key + "\\app");
}

TEST_F(CachedPackage, ANewerVersionRemovesTheOlderOnceNobodyRunsIt) {
  const std::string v1 = Pack("v1.exe", "--silent --cache --app-id Probe");
  EXPECT_EQ(Run(v1), 7u);
  const std::string oldKey = OnlyKey();
  ASSERT_FALSE(oldKey.empty());

  testing_support::WriteText(app + "\\data\\new.txt", "2");
  const std::string v2 = Pack("v2.exe", "--silent --cache --app-id Probe");
  // Another app's versions are not this app's to remove.
  const std::string other = base + "\\Launchpack\\Other\\" + std::string(64, 'a');
  fs::create_directories(other);
  testing_support::WriteText(other + "\\.launchpack-lock", "");

  // While v1 runs, its folder stays.
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "3000");
  SetEnvironmentVariableA("LP_PROBE_REPORT", (dir / "old.txt").c_str());
  Started running(Quote(v1) + " " + Quote("/T:" + base));
  Sleep(1000);
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
  SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
  EXPECT_EQ(Run(v2), 7u);
  EXPECT_EQ(Subfolders(appFolder).size(), 2u) << "the running version was removed";
  EXPECT_EQ(running.Wait(), 7u);

  // Once it has ended, the next start of v2 removes it.
  EXPECT_EQ(Run(v2), 7u);
  const std::string newKey = OnlyKey();
  EXPECT_FALSE(newKey.empty()) << ::testing::PrintToString(Subfolders(appFolder));
  EXPECT_NE(newKey, oldKey);
  EXPECT_TRUE(ReadSeen(report).Has("data/new.txt"));
  EXPECT_TRUE(fs::exists(other));
}

// Kill and sweep: the launcher is ended outright while its program runs. Its folder stays while
// the program (which holds the lock it inherited) runs, and goes at the first start after that.
// Folders that are not ours, or ours without a lock, are never touched.
TEST_F(CachedPackage, AKilledLaunchersFolderGoesOnlyOnceItsProgramHasEnded) {
  const std::string package = Pack("plain.exe", "--silent");
  const std::string foreign = base + "\\qb_ext_temp_7";  // no lock file: not ours
  fs::create_directories(foreign);
  testing_support::WriteText(foreign + "\\keep.txt", "mine");
  const std::string named = base + "\\qb_ext_temp_x";  // a lock, but not one of our names
  fs::create_directories(named);
  testing_support::WriteText(named + "\\.launchpack-lock", "");
  const std::string linked = base + "\\elsewhere";
  fs::create_directories(linked);
  testing_support::WriteText(linked + "\\.launchpack-lock", "");
  testing_support::WriteText(linked + "\\keep.txt", "mine");
  // A link named like ours, to a folder with an unheld lock: the link is never followed.
  // It counts only where the system reports the link as one.
  const std::string link = base + "\\qb_ext_temp_5";
  bool haveLink = CreateSymbolicLinkA(link.c_str(), linked.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  const DWORD linkAttributes = GetFileAttributesA(link.c_str());
  if (haveLink && (linkAttributes == INVALID_FILE_ATTRIBUTES ||
                   (linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)) {
    RemoveDirectoryA(link.c_str());
    haveLink = false;
  }
  if (!haveLink) std::printf("no directory link that the system reports as one: not tried\n");

  const std::string childReport = dir / "child.txt";
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", "4000");
  SetEnvironmentVariableA("LP_PROBE_REPORT", childReport.c_str());
  {
    Started killed(Quote(package) + " " + Quote("/T:" + base));
    // Extracted and started (the program sleeps before it reports)...
    for (int i = 0; i < 100 && !fs::exists(base + "\\qb_ext_temp_0\\probe.exe"); ++i) Sleep(50);
    Sleep(500);
    // ...then the launcher is ended as Task Manager ends it.
    ASSERT_TRUE(TerminateProcess(killed.process.hProcess, 9));
    EXPECT_EQ(killed.Wait(), 9u);
  }
  ASSERT_TRUE(fs::exists(base + "\\qb_ext_temp_0\\probe.exe")) << "the killed launcher's folder";

  // The program still runs and holds the lock: a start meanwhile leaves the folder alone.
  SetEnvironmentVariableA("LP_PROBE_SLEEP_MS", nullptr);
  SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
  EXPECT_EQ(Run(package), 7u);
  EXPECT_EQ(ReadSeen(report).cwd, base + "\\qb_ext_temp_1");
  EXPECT_FALSE(fs::exists(childReport)) << "the program ended too early for this test";
  EXPECT_TRUE(fs::exists(base + "\\qb_ext_temp_0\\probe.exe")) << "removed while in use";

  // The program ends; the next start removes the folder, and only that one.
  ASSERT_TRUE(AwaitFile(childReport));
  Sleep(500);
  EXPECT_EQ(Run(package), 7u);
  std::vector<std::string> left = ExtractionFolders(base);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"qb_ext_temp_7", "qb_ext_temp_x"}));
  if (haveLink) {
    EXPECT_NE(GetFileAttributesA(link.c_str()), INVALID_FILE_ATTRIBUTES) << "the link was removed";
  }
  EXPECT_EQ(testing_support::ReadText(foreign + "\\keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(named + "\\.launchpack-lock"));
  EXPECT_EQ(testing_support::ReadText(linked + "\\keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(linked + "\\.launchpack-lock"));
}

}  // namespace

namespace {

// A cache folder that someone else made first (in a shared /T: folder) could hold anything: the
// package then runs as an uncached one, from a fresh folder that it removes.
TEST_F(CachedPackage, ACacheFolderSomeoneElseOwnsIsNotUsed) {
  const std::string package = Pack("cached.exe", "--silent --cache --app-id Probe");
  const std::string root = base + "\\Launchpack";
  fs::create_directories(root);
  PSID users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-545", &users));
  const DWORD set =
      SetNamedSecurityInfoA(const_cast<char*>(root.c_str()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION, users, nullptr, nullptr, nullptr);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool kept =
      set == ERROR_SUCCESS &&
      GetNamedSecurityInfoA(root.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
      EqualSid(owner, users);
  LocalFree(descriptor);
  LocalFree(users);
  // Wine accepts the change but keeps no owner of its own for a folder.
  if (!kept) GTEST_SKIP() << "a folder's owner cannot be set here (" << set << ")";

  EXPECT_EQ(Run(package), 7u);
  EXPECT_EQ(ReadSeen(report).cwd, base + "\\qb_ext_temp_0");
  EXPECT_TRUE(Subfolders(root).empty()) << "something was made in the foreign folder";
  EXPECT_TRUE(ExtractionFolders(base).empty());
}

}  // namespace
