// What `cmake --install` installs, used as a user would: the packer run from the installed copy
// with nothing of the build on PATH or beside it, and the manual page read with man.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/test_support.h"

using testing_support::Outcome;
using testing_support::Quote;
using testing_support::Shell;
using testing_support::TempDir;
using testing_support::WriteText;
namespace fs = std::filesystem;

namespace {

// The build installed below /usr into a fresh DESTDIR, once for all tests.
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    s_installed = Shell(*s_dir, "DESTDIR=" + Quote(*s_dir / "root") + " " + Quote(LP_CMAKE) +
                                    " --install " + Quote(LP_BINARY_DIR) + " --prefix /usr");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override { ASSERT_EQ(s_installed.code, 0) << s_installed.out << s_installed.err; }

  static std::string Root(const std::string& path) { return *s_dir / ("root" + path); }
  // A command in a clean environment, in a folder of its own: PATH holds the system's folders
  // only, and nothing of the build is in reach.
  static Outcome Run(const TempDir& dir, const std::string& command) {
    return Shell(dir, "cd " + Quote(dir.str()) + " && env -i HOME=" + Quote(dir.str()) +
                          " PATH=/usr/bin:/bin LC_ALL=C MANWIDTH=2000 " + command);
  }
  static Outcome Packer(const TempDir& dir, const std::string& args) {
    return Run(dir, Quote(Root("/usr/bin/launchpack")) + " " + args);
  }

  static TempDir* s_dir;
  static Outcome s_installed;
};
TempDir* Installed::s_dir = nullptr;
Outcome Installed::s_installed;

// Runs of white space as one space, so that texts compare across the help's and man's layouts.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

TEST_F(Installed, PackerBuildsAndVerifiesOnItsOwn) {
  for (const char* file : {"/usr/bin/launchpack", "/usr/share/man/man1/launchpack.1",
                           "/usr/share/doc/launchpack/README.md"})
    EXPECT_TRUE(fs::is_regular_file(Root(file))) << file;

  TempDir dir;
  Outcome version = Packer(dir, "--version");
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out.compare(0, std::string("launchpack " LP_VERSION).size(),
                                "launchpack " LP_VERSION),
            0)
      << version.out;

  fs::create_directories(dir / "app/data");
  WriteText(dir / "app/tool.exe", "not a Windows program, so the x86 launcher is packed");
  WriteText(dir / "app/data/notes.txt", "notes");
  Outcome built = Packer(dir, "build app --run tool.exe -o Tool.exe --title Tool");
  ASSERT_EQ(built.code, 0) << built.err;
  Outcome verified = Packer(dir, "verify Tool.exe");
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_NE(verified.out.find("Tool.exe: 3 entries OK"), std::string::npos) << verified.out;
  Outcome shown = Packer(dir, "inspect Tool.exe");
  EXPECT_NE(shown.out.find("x86 GUI program"), std::string::npos) << shown.out;
}

// What is installed has the same modes whoever installs it: folders 755, the packer 755, the
// other files 644, also under a umask that lets everyone write (000) or no one else read (077).
TEST(Install, ModesDoNotFollowTheUmask) {
  for (const char* umask : {"000", "077"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    TempDir dir;
    const fs::path root = dir / "root";
    Outcome installed =
        Shell(dir, std::string("umask ") + umask + " && DESTDIR=" + Quote(root.string()) + " " +
                       Quote(LP_CMAKE) + " --install " + Quote(LP_BINARY_DIR) + " --prefix /usr");
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_EQ(static_cast<unsigned>(fs::status(root).permissions() & fs::perms::mask), 0755u);
    int folders = 0, files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      const auto mode = static_cast<unsigned>(entry.status().permissions() & fs::perms::mask);
      const std::string path = entry.path().lexically_relative(root).string();
      if (entry.is_directory()) {
        ++folders;
        EXPECT_EQ(mode, 0755u) << path << ": " << std::oct << mode;
      } else {
        ++files;
        EXPECT_EQ(mode, path == "usr/bin/launchpack" ? 0755u : 0644u)
            << path << ": " << std::oct << mode;
      }
    }
    EXPECT_GE(folders, 6);  // usr, usr/bin, usr/share, and the folders of the manual and README
    EXPECT_GE(files, 3);
  }
  // A folder that is there already keeps its mode.
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "usr");
  fs::permissions(root / "usr", static_cast<fs::perms>(0750));
  Outcome installed =
      Shell(dir, "umask 000 && DESTDIR=" + Quote(root.string()) + " " + Quote(LP_CMAKE) +
                     " --install " + Quote(LP_BINARY_DIR) + " --prefix /usr");
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_EQ(static_cast<unsigned>(fs::status(root / "usr").permissions() & fs::perms::mask), 0750u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(root / "usr/bin").permissions() & fs::perms::mask),
            0755u);
}

// The manual page is the help: every command's usage, every option with its text, the exit
// codes and the version, as `--help` shows them.
TEST_F(Installed, ManualPageSaysWhatTheHelpSays) {
  TempDir dir;
  Outcome man = Run(dir, "man -l " + Quote(Root("/usr/share/man/man1/launchpack.1")));
  ASSERT_EQ(man.code, 0) << man.err;
  EXPECT_EQ(man.err, "");
  const std::string page = Squeezed(man.out);
  Outcome version = Packer(dir, "--version");
  EXPECT_NE(page.find(Squeezed(version.out)), std::string::npos) << page;
  EXPECT_NE(page.find("EXIT STATUS Exit codes: 0 success, 1 a bad package or input"),
            std::string::npos)
      << page;

  int options = 0;
  for (const char* command : {"", "build", "inspect", "verify", "extract"}) {
    SCOPED_TRACE(command);
    Outcome help = Packer(dir, std::string(command) + " --help");
    ASSERT_EQ(help.code, 0);
    if (*command != '\0') {
      EXPECT_NE(page.find("launchpack " + std::string(command) + " [OPTIONS]"), std::string::npos);
    } else {
      // The top help closes with the exit codes and the version.
      EXPECT_NE(help.out.find("Exit codes: 0 success"), std::string::npos) << help.out;
      EXPECT_NE(help.out.find(version.out), std::string::npos) << help.out;
      EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
    // Option lines: "  -o,--output TEXT REQUIRED  The package to write".
    std::istringstream lines(help.out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t start = line.find_first_not_of(' ');
      if (start != 2 || line.compare(2, 1, "-") != 0) continue;
      const size_t gap = line.find("  ", start);
      const std::string name = line.substr(start, line.find(' ', start) - start);
      EXPECT_NE(page.find(name), std::string::npos) << name;
      if (gap != std::string::npos) {
        EXPECT_NE(page.find(Squeezed(line.substr(gap))), std::string::npos) << line;
      }
      ++options;
    }
  }
  EXPECT_GT(options, 15) << "the help's option lines were not found";
  EXPECT_EQ(page.find("man-page"), std::string::npos) << "the hidden option is listed";
}

}  // namespace
