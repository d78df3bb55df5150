// How `build` talks to people: the progress under a terminal, the summary it leaves, --quiet, the
// build file, the names Windows cannot run and the grouped help.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/shell.h"
#include "support/test_support.h"

using testing_support::Outcome;
using testing_support::Quote;
using testing_support::ReadBytes;
using testing_support::ReadText;
using testing_support::Shell;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteText;
namespace fs = std::filesystem;

namespace {

// Quoted once, so each command below starts with the packer's path as a single shell word.
const std::string kPacker = Quote(LP_LAUNCHPACK);

// Text that compresses a little, so that a solid build of it takes its time.
std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The +1 keeps seed 0 from starting the state at 0, where the three xorshift steps below would
  // stay at 0 forever.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Each byte is one of the 34 characters of this literal, so the file is text over a small
    // alphabet.
    b = static_cast<uint8_t>("etaoinshrdlu \n0123456789ABCDEFGHIJ"[x % 34]);
  }
  return bytes;
}

// An application folder of a few files beside the test's other files.
struct App {
  // dir is declared before app, so app is built from an already constructed TempDir. The member
  // order is what makes this work.
  TempDir dir;
  std::string app = dir / "app";
  // The defaults give run.exe plus data/f1.txt and data/f2.txt: 3 × 20000 = 60000 bytes, which the
  // summary shows as 60.0 KB. Each file has its own seed, so none repeats another.
  explicit App(size_t files = 3, size_t size = 20000) {
    fs::create_directories(app + "/data");
    WriteBytes(app + "/run.exe", Text(size, 1));
    for (size_t i = 1; i < files; ++i)
      WriteBytes(app + "/data/f" + std::to_string(i) + ".txt",
                 Text(size, static_cast<uint32_t>(1 + i)));
  }
  // Runs the packer with the test's folder as the shell's working directory.
  Outcome Run(const std::string& args) const { return Shell(dir, kPacker + " " + args); }
  // Run from `folder`.
  Outcome RunIn(const std::string& folder, const std::string& args) const {
    // cd comes first, so relative paths in args, and a launchpack.toml found by search, are taken
    // from folder.
    return Shell(dir, "cd " + Quote(folder) + " && " + kPacker + " " + args);
  }
};

// True for any byte below 0x20 other than newline, and for DEL. A carriage return or escape
// sequence from a progress bar would show up here.
bool HasControlCharacters(const std::string& text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

TEST(BuildSummary, SaysFilesSizesRatioFormatLauncherAndTime) {
  App a;
  struct Case {
    const char* options;
    const char* shape;  // the line after "PATH: "
  } cases[] = {
      {"", "3 files, 60.0 KB -> [0-9.]+ KB \\([0-9.]+%\\), solid, x86 launcher, [0-9.]+ s"},
      {"--format zip --level 0",
       "3 files, 60.0 KB -> [0-9.]+ KB \\([0-9.]+%\\), ZIP, x86 launcher, "
       "[0-9.]+ s"},
      {"--encrypt",
       "3 files, 60.0 KB -> [0-9.]+ KB \\([0-9.]+%\\), ZIP, encrypted, x86 launcher, "
       "[0-9.]+ s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = a.dir / "out.exe";
    // Standard output and error go to files, as in a script's log.
    Outcome built =
        a.Run("build " + Quote(a.app) + " --run run.exe -o " + Quote(out) + " " + c.options);
    ASSERT_EQ(built.code, 0) << built.err;
    // The pattern must match the whole stdout, so the summary must be its only line. The sizes,
    // ratio and time may vary; the file count and 60.0 KB may not.
    EXPECT_TRUE(std::regex_match(built.out, std::regex(out + ": " + c.shape + "\n"))) << built.out;
    // With output redirected to files, neither stream may carry a bar redraw or an escape
    // sequence.
    EXPECT_FALSE(HasControlCharacters(built.out + built.err)) << built.out << built.err;
    // The exact bytes stay in inspect's JSON.
    Outcome json = a.Run("inspect --json " + Quote(out));
    // The trailing comma keeps a longer number that shares this prefix from matching.
    EXPECT_NE(json.out.find("\"size\": " + std::to_string(fs::file_size(out)) + ","),
              std::string::npos)
        << json.out;
  }
  // An archive taken whole counts its entries (the data folder is one of them).
  const std::string zip = a.dir / "app.zip", out = a.dir / "z.exe";
  ASSERT_EQ(Shell(a.dir, "cd " + Quote(a.app) + " && zip -qr " + Quote(zip) + " .").code, 0);
  Outcome built = a.Run("build --zip " + Quote(zip) + " --run run.exe -o " + Quote(out));
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_TRUE(
      std::regex_match(built.out, std::regex(out + ": 4 entries, [0-9.]+ KB -> .*, ZIP, .*\n")))
      << built.out;
}

// --quiet silences both streams on success. A failing build still names the missing program on
// stderr and exits 1.
TEST(BuildSummary, QuietPrintsNothingButErrors) {
  App a;
  const std::string out = a.dir / "out.exe";
  Outcome quiet = a.Run("build " + Quote(a.app) + " --run run.exe -o " + Quote(out) + " --quiet");
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_TRUE(fs::exists(out));
  Outcome failed =
      a.Run("build " + Quote(a.app) + " --run missing.exe -o " + Quote(out) + " --quiet");
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("missing.exe"), std::string::npos) << failed.err;
}

// Under a pseudo-terminal the bar shows the rate and the time left, then the summary stays;
// --quiet draws nothing there either.
TEST(BuildProgress, TerminalShowsRateAndTimeLeft) {
  // 4.8 MB at zstd's highest level on one thread: seconds even on a fast machine, so the bar is
  // drawn after the half second its rate waits for (2.4 MB at level 19 took 0.4 s on one).
  App a(12, 400000);
  // 12 files of 400000 bytes make the 4.80 MB that the bar and the summary show.
  const std::string out = a.dir / "out.exe", log = a.dir / "typescript";
  const std::string build = kPacker + " build " + Quote(a.app) + " --run run.exe -o " + Quote(out) +
                            " --level 22 --threads 1";
  // script runs the build on a pseudo-terminal and copies the screen to log. -e makes its exit
  // status the build's, and -f flushes as it goes.
  ASSERT_EQ(Shell(a.dir, "script -qfec " + Quote(build) + " " + Quote(log)).code, 0);
  const std::string screen = ReadText(log);
  // A redraw starts with a carriage return, then a 30-character bar of # and -. The percentage,
  // bytes done of the total, the rate and the time left follow.
  EXPECT_TRUE(std::regex_search(screen, std::regex("\r\\[[#-]{30}\\] +[0-9]+%  [0-9.]+ [KM]B of "
                                                   "4.80 MB  [0-9.]+ [KM]B/s  [0-9:]+ left")))
      << screen;
  // The summary line stays on the screen after the bar.
  EXPECT_NE(screen.find(out + ": 12 files, 4.80 MB -> "), std::string::npos) << screen;

  ASSERT_EQ(Shell(a.dir, "script -qfec " + Quote(build + " --quiet") + " " + Quote(log)).code, 0);
  // script's own first and last lines alone.
  const std::string quiet =
      std::regex_replace(ReadText(log), std::regex("Script (started|done) [^\n]*"), "");
  // Once script's start and done lines are removed, only carriage returns and newlines may remain,
  // so --quiet drew nothing.
  EXPECT_EQ(quiet.find_first_not_of("\r\n"), std::string::npos) << ReadText(log);
}

// A build file, its folder and the app beside it: app/, cfg/launchpack.toml, cfg/app.ico.
struct Configured : App {
  // file is the build file in cfg, beside the icon the constructor copies there. The app folder
  // comes from App.
  std::string cfg = dir / "cfg", file = cfg + "/launchpack.toml";
  Configured() {
    fs::create_directories(cfg);
    fs::copy_file(LP_ICON, cfg + "/app.ico");
  }
  // Fails the calling test on a nonzero status, but still returns whatever was printed.
  std::string Inspect(const std::string& package) const {
    Outcome shown = Run("inspect --json " + Quote(package));
    EXPECT_EQ(shown.code, 0) << shown.err;
    return shown.out;
  }
};

// Three rows: every kind of value set in the file, the command line overriding the file, and the
// file found in the current folder without --config.
TEST(BuildFile, SetsEveryKindOfOptionFromItsOwnFolder) {
  struct Case {
    const char* what;
    std::string toml;
    std::string args;                // after `build`, run from the test's folder unless `here`
    bool here;                       // run in cfg/, where launchpack.toml is found without --config
    std::vector<std::string> shown;  // in inspect --json of out.exe
  } cases[] = {
      {"a string, a flag, an integer, a choice, a list and paths",
       "folder = \"../app\"\nrun = \"run.exe\"\noutput = \"../out.exe\"\ntitle = \"From File\"\n"
       "silent = true\nformat = \"zip\"\nlevel = 0\nicon = \"app.ico\"\n"
       "version-string = [\"ProductName=Filed\", \"FileVersion=1.2.3.4\"]\n",
       "--config cfg/launchpack.toml",
       false,
       {"\"title\": \"From File\"", "\"prog\": 0", "\"format\": \"zip\"",
        "\"ProductName\": \"Filed\"", "\"fileVersion\": \"1.2.3.4\""}},
      {"the command line wins",
       "folder = \"../app\"\nrun = \"run.exe\"\noutput = \"../out.exe\"\ntitle = \"From File\"\n"
       "format = \"zip\"\n",
       "--config cfg/launchpack.toml --title Typed --format solid",
       false,
       {"\"title\": \"Typed\"", "\"format\": \"solid\""}},
      {"launchpack.toml found in the current folder",
       "folder = \"../app\"\nrun = \"run.exe\"\noutput = \"../out.exe\"\ntitle = \"Found\"\n"
       "cache = true\napp-id = \"Found\"\n",
       "",
       true,
       {"\"title\": \"Found\"", "\"cacheApp\": \"Found\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configured f;
    WriteText(f.file, c.toml);
    // Relative paths in the file are taken from cfg, the file's own folder, whichever folder the
    // build runs in. So ../app is the App's folder and ../out.exe lands in the test folder.
    Outcome built =
        c.here ? f.RunIn(f.cfg, "build " + c.args) : f.RunIn(f.dir.str(), "build " + c.args);
    ASSERT_EQ(built.code, 0) << built.err;
    const std::string json = f.Inspect(f.dir / "out.exe");
    for (const std::string& shown : c.shown)
      EXPECT_NE(json.find(shown), std::string::npos) << shown << "\n" << json;
  }
}

TEST(BuildFile, PackageEqualsTheSameOptionsOnTheCommandLine) {
  Configured f;
  WriteText(f.file,
            "folder = \"../app\"\nrun = \"run.exe\"\noutput = \"../filed.exe\"\n"
            "title = \"Same\"\nlevel = 7\nlanes = 1\ncache = true\nicon = \"app.ico\"\n"
            "version-string = [\"CompanyName=Us\"]\nelevation = \"highest\"\n");
  // Both builds get the same SOURCE_DATE_EPOCH, so a time written into a package cannot make them
  // differ. The icon is absolute on the command line but relative to cfg in the file.
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000 ";
  Outcome filed = Shell(f.dir, epoch + kPacker + " build --config " + Quote(f.file));
  ASSERT_EQ(filed.code, 0) << filed.err;
  Outcome typed =
      Shell(f.dir,
            epoch + kPacker + " build " + Quote(f.app) + " --run run.exe -o " +
                Quote(f.dir / "typed.exe") + " --title Same --level 7 --lanes 1 --cache --icon " +
                Quote(f.cfg + "/app.ico") + " --version-string CompanyName=Us --elevation highest");
  ASSERT_EQ(typed.code, 0) << typed.err;
  // Byte equality shows the file sets each option exactly as its flag does.
  EXPECT_EQ(ReadBytes(f.dir / "filed.exe"), ReadBytes(f.dir / "typed.exe"));
}

TEST(BuildFile, RefusesABadFileWithItsNameAndLine) {
  struct Case {
    const char* what;
    std::string toml;
    std::string error;  // after "launchpack build: FILE"
  } cases[] = {
      {"unknown key", "run = \"run.exe\"\ncolour = \"red\"\n", ":2: unknown key 'colour'"},
      {"a short option's name", "o = \"x.exe\"\n", ":1: unknown key 'o'"},
      {"a flag given text", "run = \"run.exe\"\n\nsilent = \"yes\"\n",
       ":3: silent takes true or false, not a string"},
      {"an integer given text", "level = \"high\"\n", ":1: level takes an integer, not a string"},
      {"a list given one string", "version-string = \"A=B\"\n",
       ":1: version-string takes a list of strings, not a string"},
      {"a list of other things", "version-string = [\"A=B\",\n  3]\n",
       ":2:3: version-string: a list of strings is wanted; this item is an integer"},
      {"a value the option refuses", "format = \"rar\"\n", ":1: format: "},
      {"a table", "[identity]\ntitle = \"x\"\n", ":1: unknown key 'identity'"},
      {"bad TOML", "run = \"run.exe\"\ntitle = \"unclosed\n", ":2:"},
      {"missing run", "folder = \"../app\"\noutput = \"../out.exe\"\n", ": no run: "},
      {"encrypt beside pid", "run = \"run.exe\"\nencrypt = true\n",
       ": --encrypt cannot be used with --pid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configured f;
    WriteText(f.file, c.toml);
    // -o, --pid P and the app folder come from the command line in every row, so only the file can
    // be at fault. Because --pid is given, encrypt = true in the file meets the conflict row.
    Outcome refused = f.Run("build --config " + Quote(f.file) + " -o " + Quote(f.dir / "out.exe") +
                            " --pid P " + f.app);
    EXPECT_EQ(refused.code, 2) << refused.out << refused.err;
    // rfind from position 0 matches only at the very start. So stderr must begin with the command,
    // the file's path and the row's location.
    EXPECT_EQ(refused.err.rfind("launchpack build: " + f.file + c.error, 0), 0u) << refused.err;
    // One newline: the whole refusal is a single line.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_FALSE(fs::exists(f.dir / "out.exe"));
  }
  Configured f;
  // A config file that does not exist is also a usage error, status 2, reported as unreadable.
  Outcome missing = f.Run("build --config " + Quote(f.dir / "none.toml"));
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err.rfind("launchpack build: " + f.dir / "none.toml" + ": cannot read: ", 0),
            0u)
      << missing.err;
}

// Windows opens these names as devices, whatever the extension or case, so no package or
// program of such a name can be started; names that merely look alike are fine.
TEST(DeviceNames, RefusedForThePackageAndTheProgramWarnedOfByInspectAndVerify) {
  App a;
  struct Case {
    const char* name;
    bool device;
  } cases[] = {{"con.exe", true},      {"CON", true},        {"Aux.Exe", true},
               {"nul.txt", true},      {"com1.exe", true},   {"lpt9.exe", true},
               {"con.", true},         {"prn .exe", true},   {"COM\u00b9.exe", true},
               {"console.exe", false}, {"com10.exe", false}, {"xcon.exe", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The package itself takes the name, in the test folder.
    const std::string out = a.dir / c.name;
    Outcome built = a.Run("build " + Quote(a.app) + " --run run.exe -o " + Quote(out));
    // Look-alike names must build; console.exe is used again below.
    if (!c.device) {
      EXPECT_EQ(built.code, 0) << built.err;
      continue;
    }
    // A device name is a usage error, status 2. It comes in one line, and the package is not
    // written.
    EXPECT_EQ(built.code, 2);
    EXPECT_NE(built.err.find("Windows cannot run a file of that name"), std::string::npos)
        << built.err;
    EXPECT_EQ(std::count(built.err.begin(), built.err.end(), '\n'), 1) << built.err;
    EXPECT_FALSE(fs::exists(out));
  }

  // The --run program gets a device name in a subfolder. The exact message names the device in
  // capitals, AUX, while the file's name is lowercase.
  fs::copy_file(a.app + "/run.exe", a.app + "/data/aux.exe");
  Outcome run = a.Run("build " + Quote(a.app) + " --run data/aux.exe -o " + Quote(a.dir / "p.exe"));
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err,
            "launchpack build: --run data/aux.exe: Windows cannot run a program of that "
            "name: AUX is a device\n");
  fs::remove(a.app + "/data/aux.exe");

  // A package renamed to such a name is still read, with a warning.
  fs::rename(a.dir / "console.exe", a.dir / "Lpt1.exe");
  // inspect and verify still succeed, but warn on stderr and name the device as LPT1.
  for (const char* command : {"inspect", "verify"}) {
    Outcome read = a.Run(std::string(command) + " " + Quote(a.dir / "Lpt1.exe"));
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.err.find("Lpt1.exe: warning: Windows cannot run a file of that name: LPT1 is a "
                            "device"),
              std::string::npos)
        << read.err;
  }
}

TEST(BuildHelp, GroupsItsOptions) {
  App a;
  Outcome help = a.Run("build --help");
  ASSERT_EQ(help.code, 0) << help.err;
  // Each group is searched from where the previous one was found, so the groups must appear in
  // this order.
  size_t at = 0;
  for (const char* group : {"What to pack and run:", "The launch:", "The package's identity:",
                            "Compression and encryption:", "The cache:"}) {
    const size_t found = help.out.find(group, at);
    EXPECT_NE(found, std::string::npos) << group << "\n" << help.out;
    if (found != std::string::npos) at = found;
  }
  // Neither the text {false} nor {true} may appear anywhere in the help.
  EXPECT_EQ(help.out.find("{false}"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("{true}"), std::string::npos) << help.out;
}

}  // namespace
