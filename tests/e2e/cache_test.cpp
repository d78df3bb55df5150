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

#include "platform/wide.h"
#include "support/process.h"
#include "support/test_support.h"

using testing_support::BuiltProgram;
using testing_support::ExtractionFolders;
using testing_support::RunProcess;
using testing_support::RunWide;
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

// The file's identity on its volume: a file extracted again is a new file.
uint64_t FileIndex(const std::string& path) {
  const HANDLE h =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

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
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", nullptr);
  }
  void TearDown() override { SetEnvironmentVariableA("SOURCE_DATE_EPOCH", nullptr); }

  // A package built at the given time (its version's order among the app's versions).
  std::string PackBuiltAt(const std::string& name, const std::string& options, const char* epoch) {
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", epoch);
    const std::string out = Pack(name, options);
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", nullptr);
    return out;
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

TEST_F(CachedPackage, FirstRunPublishesLaterRunsUseItAndADamagedOneIsRepairedInPlace) {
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

  // Damage of every kind is noticed and repaired in place before the program starts: what
  // differs is extracted again, the rest (and what the program added) stays as it is.
  struct Damage {
    const char* what;
    std::function<void()> damage;
    bool programKept;  // probe.exe is not extracted again
  };
  const Damage damages[] = {
      {"a file deleted", [&] { fs::remove(key + "\\app\\data\\readme.txt"); }, true},
      {"a shipped file the program rewrote",
       [&] {
         testing_support::WriteText(key + "\\app\\data\\readme.txt", "changed by the program");
       },
       true},
      {"the manifest gone", [&] { fs::remove(key + "\\.launchpack-manifest"); }, false},
      {"the lock gone, a removal half done",
       [&] {
         fs::remove(key + "\\.launchpack-lock");
         fs::remove(key + "\\app\\probe.exe");
       },
       false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    testing_support::WriteText(key + "\\app\\added-by-the-program.txt", "x");
    const uint64_t programBefore = FileIndex(key + "\\app\\probe.exe");
    d.damage();
    EXPECT_EQ(Run(package), 7u);
    seen = ReadSeen(report);
    EXPECT_EQ(seen.cwd, key + "\\app");
    EXPECT_EQ(seen.files, (std::vector<std::string>{"added-by-the-program.txt", "data/readme.txt",
                                                    "probe.exe"}));
    EXPECT_EQ(testing_support::ReadText(key + "\\app\\data\\readme.txt"), "sample data\r\n");
    EXPECT_EQ(testing_support::ReadText(key + "\\app\\added-by-the-program.txt"), "x");
    if (d.programKept) {
      EXPECT_EQ(FileIndex(key + "\\app\\probe.exe"), programBefore);
    }
    EXPECT_EQ(Subfolders(appFolder), std::vector<std::string>{fs::path(key).filename().string()});
    EXPECT_TRUE(ExtractionFolders(appFolder).empty());
    // Repaired once: the next start runs it as it is.
    const uint64_t readmeRepaired = FileIndex(key + "\\app\\data\\readme.txt");
    EXPECT_EQ(Run(package), 7u);
    EXPECT_EQ(FileIndex(key + "\\app\\data\\readme.txt"), readmeRepaired);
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
  const std::string v1 = PackBuiltAt("v1.exe", "--silent --cache --app-id Probe", "1700000000");
  EXPECT_EQ(Run(v1), 7u);
  const std::string oldKey = OnlyKey();
  ASSERT_FALSE(oldKey.empty());

  testing_support::WriteText(app + "\\data\\new.txt", "2");
  const std::string v2 = PackBuiltAt("v2.exe", "--silent --cache --app-id Probe", "1700000100");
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

// An older version started after a newer one runs from its own folder and leaves the newer
// one's, with what its program added there; the newer one, started again, runs as it was and
// removes the older. Ids that Windows takes for one name (RtTool, rttool) are one app.
TEST_F(CachedPackage, AnOlderVersionNeverRemovesANewerOne) {
  const std::string older =
      PackBuiltAt("older.exe", "--silent --cache --app-id RtTool", "1700000000");
  testing_support::WriteText(app + "\\data\\new.txt", "2");
  const std::string newer =
      PackBuiltAt("newer.exe", "--silent --cache --app-id rttool", "1700000100");
  appFolder = base + "\\Launchpack\\rttool";  // as the first start spells it

  EXPECT_EQ(Run(newer), 7u);
  const std::string newKey = OnlyKey();
  ASSERT_FALSE(newKey.empty());
  testing_support::WriteText(newKey + "\\app\\added-by-the-program.txt", "x");
  const uint64_t newProgram = FileIndex(newKey + "\\app\\probe.exe");

  EXPECT_EQ(Run(older), 7u);
  EXPECT_NE(ReadSeen(report).cwd, newKey + "\\app");
  EXPECT_EQ(Subfolders(appFolder).size(), 2u) << "the newer version's folder was removed";
  EXPECT_EQ(testing_support::ReadText(newKey + "\\app\\added-by-the-program.txt"), "x");

  EXPECT_EQ(Run(newer), 7u);
  EXPECT_EQ(ReadSeen(report).cwd, newKey + "\\app");
  EXPECT_TRUE(ReadSeen(report).Has("added-by-the-program.txt"));
  EXPECT_EQ(FileIndex(newKey + "\\app\\probe.exe"), newProgram) << "extracted again";
  EXPECT_EQ(OnlyKey(), newKey) << "the older version stayed";
}

// Without --app-id the id is made from the title: two titles that keep no Latin letter are two
// apps, each with its own folder, and neither start touches the other's.
TEST_F(CachedPackage, TitlesInOtherScriptsAreDifferentApps) {
  const std::string titles[2] = {u8"\u65e5\u672c\u8a9e\u30c4\u30fc\u30eb",  // 日本語ツール
                                 u8"\u0420\u0443\u0441\u0441\u043a\u0438\u0439"};  // Русский
  std::string packages[2];
  for (int i = 0; i < 2; ++i) {
    packages[i] = dir / ("title" + std::to_string(i) + ".exe");
    ASSERT_EQ(RunWide(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " + Quote(app) +
                      " -o " + Quote(packages[i]) + " --run probe.exe --silent --cache --title " +
                      Quote(titles[i])),
              0u);
  }
  std::string cwd[2];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Run(packages[i]), 7u);
    cwd[i] = ReadSeen(report).cwd;
    testing_support::WriteText(cwd[i] + "\\added-by-the-program.txt", std::to_string(i));
  }
  EXPECT_NE(fs::path(cwd[0]).parent_path().parent_path(),
            fs::path(cwd[1]).parent_path().parent_path());
  EXPECT_EQ(Subfolders(base + "\\Launchpack").size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const uint64_t program = FileIndex(cwd[i] + "\\probe.exe");
    EXPECT_EQ(Run(packages[i]), 7u);
    EXPECT_EQ(ReadSeen(report).cwd, cwd[i]);
    EXPECT_EQ(FileIndex(cwd[i] + "\\probe.exe"), program) << "extracted again";
    EXPECT_EQ(testing_support::ReadText(cwd[i] + "\\added-by-the-program.txt"), std::to_string(i));
  }
}

// The archive of a package changed after its build (a stored entry patched, its CRCs fixed): the
// launcher never runs the files published for the original, and verify tells of it.
TEST_F(CachedPackage, APatchedArchiveNeverRunsTheOriginalsFiles) {
  const std::string package =
      Pack("patched.exe", "--format zip --silent --cache --app-id Probe --level 0");
  EXPECT_EQ(Run(package), 7u);
  const std::string key = OnlyKey();
  ASSERT_FALSE(key.empty());

  std::string bytes = testing_support::ReadText(package);
  const std::string was = "sample data\r\n", now = "SAMPLE DATA\r\n";
  const size_t at = bytes.find(was);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, was.size(), now);
  uint32_t oldCrc = 0xFFFFFFFFu, newCrc = 0xFFFFFFFFu;
  for (const auto& [text, crc] : {std::make_pair(&was, &oldCrc), std::make_pair(&now, &newCrc)}) {
    for (unsigned char c : *text) {
      *crc ^= c;
      for (int k = 0; k < 8; ++k) *crc = (*crc >> 1) ^ (0xEDB88320u & (0u - (*crc & 1u)));
    }
    *crc = ~*crc;
  }
  const std::string oldField(reinterpret_cast<const char*>(&oldCrc), 4),
      newField(reinterpret_cast<const char*>(&newCrc), 4);
  int fixed = 0;
  for (size_t p = bytes.find(oldField); p != std::string::npos; p = bytes.find(oldField, p + 4)) {
    bytes.replace(p, 4, newField);
    ++fixed;
  }
  ASSERT_EQ(fixed, 2) << "the local header's CRC and the central directory's";
  const std::string patched = dir / "patched-after.exe";
  testing_support::WriteText(patched, bytes);

  EXPECT_NE(RunProcess(Quote(BuiltProgram("src/pack/launchpack.exe")) + " verify " + Quote(patched))
                .exitCode,
            0u);
  EXPECT_EQ(Run(patched), 7u);
  EXPECT_NE(ReadSeen(report).cwd, key + "\\app") << "ran the original's published files";
  EXPECT_EQ(testing_support::ReadText(key + "\\app\\data\\readme.txt"), was);
  EXPECT_EQ(OnlyKey(), key);
  EXPECT_TRUE(ExtractionFolders(base).empty());
  EXPECT_TRUE(ExtractionFolders(appFolder).empty());
}

// A tree deeper than 64 levels whose paths still fit is published like any other.
TEST_F(CachedPackage, ADeepTreeIsPublished) {
  const std::string shortBase = "C:\\lpdeep" + std::to_string(GetCurrentProcessId());
  fs::remove_all(shortBase);
  std::string deep = app;
  for (int level = 0; level < 70; ++level) deep += "\\d";
  fs::create_directories(deep);
  testing_support::WriteText(deep + "\\f", "deep");
  const std::string package = Pack("deep.exe", "--silent --cache --app-id D");
  base = shortBase;
  fs::create_directories(base);
  EXPECT_EQ(Run(package), 7u);
  appFolder = base + "\\Launchpack\\D";
  const std::string key = OnlyKey();
  ASSERT_FALSE(key.empty()) << "not published";
  EXPECT_EQ(ReadSeen(report).cwd, key + "\\app");
  const uint64_t program = FileIndex(key + "\\app\\probe.exe");
  EXPECT_EQ(Run(package), 7u);
  EXPECT_EQ(FileIndex(key + "\\app\\probe.exe"), program) << "extracted again";
  fs::remove_all(shortBase);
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
