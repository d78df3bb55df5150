// The identity a package shows Windows, read through Windows' own calls on the package file: the
// version information (GetFileVersionInfoW, VerQueryValueW) and the icon (the first icon group
// of the image loaded as resources, LoadImageW, ExtractIconExW). Built from the probe with an icon
// and version information of its own, then run: it must still extract, run and clean up.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/wide.h"
#include "support/process.h"
#include "support/test_support.h"

using testing_support::BuiltProgram;
using testing_support::ExtractionFolders;
using testing_support::RunProcess;
using testing_support::RunWide;
using testing_support::TempDir;

namespace {

// The string values read from each file's first StringFileInfo table; the tests compare them as a
// map, so a key missing on one side counts as a difference.
const char* const kKeys[] = {"ProductName",    "FileDescription", "CompanyName",
                             "LegalCopyright", "ProductVersion",  "FileVersion"};

// The wide names of the resource types (the plain ones are the ANSI calls').
const LPCWSTR kRtIcon = MAKEINTRESOURCEW(3), kRtGroupIcon = MAKEINTRESOURCEW(14);

// What ReadThroughWindows gathers from one file. Fields keep their defaults when the version
// block, the image or the icon group cannot be read, so a package without identity compares as
// empty.
struct Seen {
  bool hasVersion = false;
  std::map<std::string, std::string> strings;
  DWORD fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
  std::vector<std::vector<uint8_t>> icons;  // the first group's images, in its order
  bool loadsAt32 = false;                   // LoadImageW finds a 32x32 image in the group
  UINT extracted = 0;                       // icons ExtractIconExW counts
};

// EnumResourceNamesW callback: stores the first name it is given and returns FALSE to stop the
// enumeration there. Integer names become the "#N" string form, which FindResourceW and LoadImageW
// accept; id 1 becomes L"#1".
BOOL CALLBACK First(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  auto* out = reinterpret_cast<std::wstring*>(found);
  *out = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name)) : name;
  return FALSE;
}

// Copies the resource's bytes, so they stay valid after FreeLibrary; a missing resource gives an
// empty vector.
std::vector<uint8_t> ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  return std::vector<uint8_t>(data, data + SizeofResource(module, found));
}

Seen ReadThroughWindows(const std::string& path) {
  Seen seen;
  const std::wstring file = platform::Widen(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size != 0) {
    std::vector<uint8_t> block(size);
    seen.hasVersion = GetFileVersionInfoW(file.c_str(), 0, size, block.data()) != 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
      seen.fileMs = fixed->dwFileVersionMS, seen.fileLs = fixed->dwFileVersionLS;
      seen.productMs = fixed->dwProductVersionMS, seen.productLs = fixed->dwProductVersionLS;
    }
    WORD* translation = nullptr;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
      wchar_t table[16];
      // The first language and code page pair names the string table; language 0x0409 with code
      // page 0x04b0 gives "040904b0".
      swprintf(table, 16, L"%04x%04x", translation[0], translation[1]);
      for (const char* key : kKeys) {
        const std::wstring query =
            std::wstring(L"\\StringFileInfo\\") + table + L"\\" + platform::Widen(key);
        wchar_t* value = nullptr;
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                           &length) &&
            value)
          seen.strings[key] = platform::Narrow(std::wstring(value));
      }
    }
  }
  // Loaded only as data and image resources, so the package's code is neither mapped for running
  // nor started.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module) {
    std::wstring group;
    EnumResourceNamesW(module, kRtGroupIcon, First, reinterpret_cast<LONG_PTR>(&group));
    if (!group.empty()) {
      const std::vector<uint8_t> directory = ResourceBytes(module, group.c_str(), kRtGroupIcon);
      // A group icon directory is a 6-byte header with the count in bytes 4-5, then 14-byte
      // entries whose last two bytes hold the RT_ICON id. Four images need 6 + 4 * 14 = 62 bytes;
      // the loop guard stops early at a shorter directory.
      const size_t count = directory.size() >= 6 ? directory[4] | directory[5] << 8 : 0;
      for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= directory.size(); ++i) {
        const WORD id =
            static_cast<WORD>(directory[6 + 14 * i + 12] | directory[6 + 14 * i + 13] << 8);
        seen.icons.push_back(ResourceBytes(module, MAKEINTRESOURCEW(id), kRtIcon));
      }
      // Asks for 32x32; the system picks the nearest image in the group, so this only records that
      // some image loaded.
      HANDLE icon = LoadImageW(module, group.c_str(), IMAGE_ICON, 32, 32, 0);
      seen.loadsAt32 = icon != nullptr;
      if (icon) DestroyIcon(static_cast<HICON>(icon));
    }
    FreeLibrary(module);
  }
  // With index -1 and no output arrays, ExtractIconExW returns how many icons the file holds.
  seen.extracted = ExtractIconExW(file.c_str(), -1, nullptr, nullptr, 0);
  return seen;
}

// The images of an .ico file, in its order.
std::vector<std::vector<uint8_t>> IcoImages(const std::string& path) {
  // An .ico file has a 6-byte header with the count at bytes 4-5, then 16-byte entries holding
  // each image's size at byte 8 and its file offset at byte 12.
  const std::vector<uint8_t> ico = testing_support::ReadBytes(path);
  std::vector<std::vector<uint8_t>> images;
  const size_t count = ico[4] | ico[5] << 8;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = ico.data() + 6 + 16 * i;
    const uint32_t size = entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t{entry[11]} << 24;
    const uint32_t at = entry[12] | entry[13] << 8 | entry[14] << 16 | uint32_t{entry[15]} << 24;
    images.emplace_back(ico.begin() + at, ico.begin() + at + size);
  }
  return images;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

class PackageIdentity : public ::testing::Test {
 protected:
  // Puts the probe into the app folder as main.exe. The variables are inherited by the package and
  // then by the probe; exit code 7 shows that the probe itself ran.
  void SetUp() override {
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(program, app + "\\main.exe");
    std::filesystem::create_directories(base);
    SetEnvironmentVariableA("LP_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableA("LP_PROBE_EXIT", "7");
  }

  // The options go last on the command line. A failed build is reported with its options, but the
  // path is still returned.
  std::string Pack(const std::string& name, const std::string& options) {
    const std::string out = dir / name;
    EXPECT_EQ(RunWide(Quote(BuiltProgram("src/pack/launchpack.exe")) + " build " + Quote(app) +
                      " --run main.exe --silent -o " + Quote(out) + " " + options),
              0u)
        << options;
    return out;
  }

  // The package still does its job: extracts, runs the program, cleans up.
  void RunsAndCleansUp(const std::string& package) {
    DeleteFileA(report.c_str());
    // /T: makes the package extract below base, so an empty ExtractionFolders(base) afterwards
    // shows it cleaned up.
    auto result = RunProcess(Quote(package) + " " + Quote("/T:" + base));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 7u);
    EXPECT_TRUE(std::filesystem::exists(report));
    EXPECT_TRUE(ExtractionFolders(base).empty());
  }

  TempDir dir;
  std::string program = BuiltProgram("tests/e2e/probe_identity.exe");
  // These members use dir, so dir must stay declared above them: members are initialized in
  // declaration order.
  std::string app = dir / "app", base = dir / "base", report = dir / "report.txt";
};

TEST_F(PackageIdentity, WindowsSeesTheProgramsIconAndVersionOnThePackage) {
  const std::string package = Pack("pkg.exe", "");
  const Seen expected = ReadThroughWindows(program), seen = ReadThroughWindows(package);
  ASSERT_TRUE(expected.hasVersion);
  // Checks that the probe really carries four images, so the equality of the icon lists below
  // means something.
  ASSERT_EQ(expected.icons.size(), 4u);
  EXPECT_EQ(expected.strings.at("ProductName"), "Identity Probe");
  EXPECT_TRUE(seen.hasVersion);
  EXPECT_EQ(seen.strings, expected.strings);
  EXPECT_EQ(seen.fileMs, expected.fileMs);
  EXPECT_EQ(seen.fileLs, expected.fileLs);
  EXPECT_EQ(seen.productMs, expected.productMs);
  EXPECT_EQ(seen.icons, expected.icons);
  EXPECT_TRUE(seen.loadsAt32);
  EXPECT_GE(seen.extracted, 1u);
  RunsAndCleansUp(package);
}

TEST_F(PackageIdentity, WindowsSeesTheGivenIconAndStrings) {
  const std::string icon = BuiltProgram("tests/e2e/other.ico");
  const std::string package =
      Pack("given.exe", "--icon " + Quote(icon) +
                            " --version-string \"ProductName=Ünïcode Ünit ✓\" --version-string "
                            "FileVersion=9.8.7.6 --version-string \"CompanyName=Someone Else\"");
  const Seen seen = ReadThroughWindows(package);
  EXPECT_EQ(seen.icons, IcoImages(icon));
  // Shows the given icon differs from the probe's own, so the match above proves it replaced the
  // probe's icon.
  EXPECT_NE(seen.icons, ReadThroughWindows(program).icons);
  EXPECT_EQ(seen.strings.at("ProductName"), "Ünïcode Ünit ✓");
  EXPECT_EQ(seen.strings.at("CompanyName"), "Someone Else");
  EXPECT_EQ(seen.strings.at("FileVersion"), "9.8.7.6");
  // A key that was not given keeps the program's value.
  EXPECT_EQ(seen.strings.at("FileDescription"), "Identity probe");  // kept from the program
  EXPECT_EQ(seen.fileMs, 0x00090008u);
  EXPECT_EQ(seen.fileLs, 0x00070006u);
  RunsAndCleansUp(package);
}

// With --no-identity the package carries no version block at all, and its icons are the launcher's
// five images.
TEST_F(PackageIdentity, NoIdentityKeepsTheLaunchersOwn) {
  const std::string package = Pack("own.exe", "--no-identity");
  const Seen seen = ReadThroughWindows(package);
  const Seen launcher = ReadThroughWindows(BuiltProgram("src/app/launcher.exe"));
  EXPECT_FALSE(seen.hasVersion);
  EXPECT_EQ(seen.icons, launcher.icons);
  EXPECT_EQ(seen.icons.size(), 5u);
  RunsAndCleansUp(package);
}

}  // namespace
