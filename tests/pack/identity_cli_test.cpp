// The identity of a package as users set it with launchpack build, read back by inspect and by
// outside readers: python3-pefile (every package these tests build), osslsigncode (a package
// with rewritten resources signed after packing), icoutils (the icon, rendered to a PNG kept in
// the build folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "bytes/byte_order.h"
#include "pack/pe/resource_tree.h"
#include "pack/stubs.h"
#include "support/shell.h"
#include "support/test_support.h"

using testing_support::Outcome;
using testing_support::Quote;
using testing_support::ReadBytes;
using testing_support::Shell;
using testing_support::TempDir;
using testing_support::WriteBytes;
namespace fs = std::filesystem;

namespace {

// Folder holding the sample programs and icons these tests read. Its value is fixed when the tests
// are compiled.
const std::string kPrograms = LP_IDENTITY_DIR;

// Each test gets a fresh temporary folder with two app folders. `app` runs a program that brings
// an icon and version information, and `plainApp` runs one that brings neither. Every package
// built successfully is remembered so TearDown can check it.
class Identity : public ::testing::Test {
 protected:
  // Both programs are copied in as main.exe, because Build always passes --run main.exe. A test
  // picks the identity it starts from by picking the folder.
  void SetUp() override {
    fs::create_directories(app);
    fs::copy_file(kPrograms + "/with_identity.exe", app + "/main.exe");
    fs::create_directories(plainApp);
    fs::copy_file(kPrograms + "/plain.exe", plainApp + "/main.exe");
  }
  // All remembered packages go to pe_check.py in one run. A non-zero exit fails the test after its
  // own checks have run, with the script's output attached.
  void TearDown() override {
    // Every package a test built must satisfy the outside reader.
    if (built.empty()) return;
    std::string files;
    for (const std::string& f : built) files += " " + Quote(f);
    const Outcome pe = Shell(dir, "/usr/bin/python3 " + Quote(LP_PE_CHECK) + files);
    EXPECT_EQ(pe.code, 0) << pe.out << pe.err;
  }

  // Runs the launchpack binary inside the test's temporary folder and returns its exit code and
  // both output streams, without asserting anything.
  Outcome Launchpack(const std::string& args) {
    return Shell(dir, Quote(LP_LAUNCHPACK) + " " + args);
  }
  // Builds OUT from `folder` with `options`; the package joins those pefile reads at the end.
  Outcome Build(const std::string& out, const std::string& options,
                const std::string& folder = "") {
    // An empty `folder` means `app`. A package is remembered only when the build exits with 0, so
    // refused builds never reach the pefile check.
    const Outcome result = Launchpack("build " + Quote(folder.empty() ? app : folder) +
                                      " --run main.exe -o " + Quote(dir / out) + " " + options);
    if (result.code == 0) built.push_back(dir / out);
    return result;
  }
  // Expects inspect to succeed and returns its standard output. With `json`, --json is added.
  std::string Inspect(const std::string& out, bool json = false) {
    const Outcome result = Launchpack("inspect " + Quote(dir / out) + (json ? " --json" : ""));
    EXPECT_EQ(result.code, 0) << result.err;
    return result.out;
  }
  // What pefile reads of one package, as the JSON line pe_check.py prints.
  std::string PeFile(const std::string& out) {
    return Shell(dir, "/usr/bin/python3 " + Quote(LP_PE_CHECK) + " " + Quote(dir / out)).out;
  }

  // Declared before `app` and `plainApp`, which are initialised from it.
  TempDir dir;
  std::string app = dir / "app", plainApp = dir / "plain";
  // Paths of the packages TearDown hands to pe_check.py. Tests may push or pop entries when they
  // build outside Build.
  std::vector<std::string> built;
};

// The images of an .ico file, in its directory's order.
std::vector<std::vector<uint8_t>> IcoImages(const std::vector<uint8_t>& ico) {
  std::vector<std::vector<uint8_t>> images;
  // Six bytes are the header; the image count is the little-endian 16-bit value at offset 4.
  if (ico.size() < 6) return images;
  // Each directory entry is 16 bytes, starting at offset 6. The loop stops early if the file ends
  // before a whole entry, so a truncated directory yields fewer images instead of a read past the
  // end.
  for (size_t i = 0; i < bytes::Le16(ico.data() + 4) && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    // An image's byte size sits at offset 8 of its entry and its file offset at 12.
    const uint32_t size = bytes::Le32(ico.data() + 6 + 16 * i + 8);
    const uint32_t at = bytes::Le32(ico.data() + 6 + 16 * i + 12);
    // Summing in 64 bits keeps a huge offset plus size from wrapping round. Any image running past
    // the end makes the whole result empty, so a damaged file never compares equal to a good one.
    if (uint64_t{at} + size > ico.size()) return {};
    images.emplace_back(ico.begin() + at, ico.begin() + at + size);
  }
  return images;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Identity, TheRunProgramsIconAndVersionTravelToThePackage) {
  // An empty option string: whatever identity the run program brings is expected to be copied.
  ASSERT_EQ(Build("pkg.exe", "").code, 0);
  const std::string text = Inspect("pkg.exe");
  EXPECT_TRUE(Has(text,
                  "Icon            4 images: 16x16 32-bit, 32x32 32-bit, 48x48 4-bit, "
                  "64x64 32-bit PNG\n"))
      << text;
  EXPECT_TRUE(Has(text, "Version         file 1.2.3.4, product 1.2.0.0, language 0409")) << text;
  EXPECT_TRUE(Has(text, "  ProductName       Identity Probe\n")) << text;
  EXPECT_TRUE(Has(text, "  CompanyName       Example Tools Ltd\n")) << text;
  EXPECT_TRUE(Has(text, "Elevation       as-invoker (asInvoker)\n")) << text;
  const std::string json = Inspect("pkg.exe", true);
  // The JSON is piped through Python to pull out the image count, whether the fourth image is a
  // PNG, the file version, FileDescription and the elevation. These are printed as one
  // space-separated line.
  const Outcome parsed = Shell(
      dir, "printf '%s' " + Quote(json) +
               " | /usr/bin/python3 -c 'import json,sys; i=json.load(sys.stdin)[\"identity\"]; "
               "print(len(i[\"icon\"]), i[\"icon\"][3][\"png\"], i[\"version\"][\"fileVersion\"], "
               "i[\"version\"][\"strings\"][\"FileDescription\"], i[\"elevation\"])'");
  // Python prints a true boolean as True, hence "4 True ...". The FileDescription differs from
  // ProductName only in the case of "probe", so the two strings are read separately.
  EXPECT_EQ(parsed.out, "4 True 1.2.3.4 Identity probe as-invoker\n") << json << parsed.err;
  const std::string pe = PeFile("pkg.exe");
  EXPECT_TRUE(Has(pe, "\"ProductName\": \"Identity Probe\"")) << pe;
  EXPECT_TRUE(Has(pe, "\"fileVersion\": [1, 2, 3, 4]")) << pe;
  // One icon group with resource id 128 holding all four images, as pefile reports it.
  EXPECT_TRUE(Has(pe, "\"groups\": [{\"id\": 128, \"count\": 4}]")) << pe;
  const Outcome verify = Launchpack("verify " + Quote(dir / "pkg.exe"));
  EXPECT_EQ(verify.code, 0) << verify.err;
}

TEST_F(Identity, OptionsReplaceWhatTheProgramBrings) {
  struct Case {
    const char* what;
    std::string options;
    std::vector<std::string> shown;  // lines inspect must print
  } cases[] = {
      {"an .ico",
       "--icon " + Quote(kPrograms + "/other.ico"),
       {"Icon            4 images", "  ProductName       Identity Probe\n"}},
      {"the icon of a program",
       "--icon " + Quote(kPrograms + "/with_identity.exe"),
       {"Icon            4 images"}},
      {"strings, with the numbers following",
       "--version-string " + Quote("ProductName=Ünïcode Ünit ✓") +
           " --version-string FileVersion=9.8.7.6 --version-string " +
           Quote("LegalCopyright=(c) me"),
       {"Version         file 9.8.7.6, product 1.2.0.0", "  ProductName       Ünïcode Ünit ✓\n",
        "  LegalCopyright    (c) me\n", "  CompanyName       Example Tools Ltd\n"}},
      {"strings on a program without version information",
       "--version-string ProductVersion=3.1 --version-string CompanyName=Me",
       {"Version         file 0.0.0.0, product 3.1.0.0", "  CompanyName       Me\n"}},
      {"the version of another program",
       "--version-from " + Quote(kPrograms + "/with_identity.exe"),
       {"  ProductName       Identity Probe\n"}},
      {"the launcher's own",
       "--no-identity",
       {"Icon            5 images: 16x16 4-bit, 24x24 4-bit", "Version         none\n"}},
  };
  for (const Case& c : cases) {
    // The case's index, from the pointer difference with the array start, gives each build its own
    // output name: o0.exe, o1.exe and so on.
    const std::string name = "o" + std::to_string(&c - cases) + ".exe";
    // Only the case whose description mentions "without version" builds from plainApp. Every other
    // case starts from the program that has an identity.
    const bool plain = Has(c.what, "without version");
    const Outcome out = Build(name, c.options, plain ? plainApp : "");
    ASSERT_EQ(out.code, 0) << c.what << ": " << out.err;
    const std::string text = Inspect(name);
    for (const std::string& line : c.shown) EXPECT_TRUE(Has(text, line)) << c.what << "\n" << text;
  }
  // The icon given is the icon carried: its images, byte for byte, as icoutils extracts them.
  ASSERT_EQ(Build("icon.exe", "--icon " + Quote(kPrograms + "/other.ico")).code, 0);
  // Type 14 selects icon group resources. wrestool writes them back out as an .ico file.
  const Outcome x =
      Shell(dir, "wrestool -x -t 14 -o " + Quote(dir / "back.ico") + " " + Quote(dir / "icon.exe"));
  ASSERT_EQ(x.code, 0) << x.err;
  // Only the images' bytes are compared, not the whole files, so the header and directory of the
  // extracted .ico may be laid out differently from the original.
  EXPECT_EQ(IcoImages(ReadBytes(dir / "back.ico")), IcoImages(ReadBytes(kPrograms + "/other.ico")));
}

TEST_F(Identity, EachElevationIsWrittenAndShown) {
  struct Case {
    const char* option;
    const char* level;
  } cases[] = {{"", "asInvoker"},
               {"--elevation as-invoker", "asInvoker"},
               {"--elevation highest", "highestAvailable"},
               {"--elevation admin", "requireAdministrator"}};
  for (const Case& c : cases) {
    const std::string name = "e" + std::to_string(&c - cases) + ".exe";
    ASSERT_EQ(Build(name, c.option, plainApp).code, 0) << c.option;
    // 12 is the length of "--elevation " including its space. For "--elevation highest",
    // substr(12) gives "highest", the word inspect is expected to show beside the manifest level.
    const std::string shown = c.option[0] ? std::string(c.option).substr(12) : "as-invoker";
    EXPECT_TRUE(Has(Inspect(name), "Elevation       " + shown + " (" + c.level + ")\n"))
        << c.option;
    EXPECT_TRUE(Has(Inspect(name, true), "\"elevation\": \"" + shown + "\"")) << c.option;
    EXPECT_TRUE(Has(PeFile(name), std::string("\"level\": \"") + c.level + "\"")) << c.option;
  }
}

TEST_F(Identity, BadRequestsAndStubsAreRefusedWithOneLine) {
  // A signed stub: the carried launcher with a certificate directory entry.
  const pack::StubImage carried = pack::EmbeddedStub(pack::Arch::x64);
  std::vector<uint8_t> signedStub(carried.data, carried.data + carried.size);
  // The PE header's file offset is read from offset 0x3c.
  const uint32_t pe = bytes::Le32(signedStub.data() + 0x3c);
  // Past the 4-byte signature and the 20-byte file header come 112 bytes of the 64-bit optional
  // header, then data directories of 8 bytes each. Index 4 is the certificate entry, as the
  // comment above names it.
  const size_t security = pe + 24 + 112 + 8 * 4;
  // Little-endian writes: the entry's address becomes 0x1000 and its size 0x100. Both are
  // non-zero, which is enough to mark the stub as signed.
  signedStub[security + 1] = 0x10, signedStub[security + 5] = 0x01;
  WriteBytes(dir / "signed.exe", signedStub);
  // The count at offset 4 reads 0x2710, which is 10000 images, and no directory follows. The
  // refusal is expected to cite the limit of 64.
  WriteBytes(dir / "bad.ico", {0, 0, 1, 0, 0x10, 0x27});
  struct Case {
    std::string options;
    int code;
    const char* error;
  } cases[] = {
      {"--icon " + Quote(dir / "missing.ico"), 1, "missing.ico: cannot open"},
      {"--icon " + Quote(dir / "bad.ico"), 1, "more than 64"},
      {"--icon " + Quote(kPrograms + "/plain.exe"), 1, "holds no icon"},
      {"--version-from " + Quote(kPrograms + "/plain.exe"), 1, "holds no version information"},
      {"--version-string Colour=blue", 1, "must be KEY=VALUE"},
      {"--version-string ProductName", 1, "must be KEY=VALUE"},
      // Control characters: C0 (ESC), DEL, and C1 (NEL, CSI), as --run refuses them.
      {"--version-string " + Quote("ProductName=a\x1b[31m"), 1, "must not hold control"},
      {"--version-string " + Quote("ProductName=a\x7fz"), 1, "must not hold control"},
      {"--version-string " + Quote("Comments=a\xc2\x85z"), 1, "must not hold control"},
      {"--version-string " + Quote("Comments=\xc2\x9bK"), 1, "must not hold control"},
      {"--no-identity --icon " + Quote(kPrograms + "/other.ico"), 1, "--no-identity"},
      {"--elevation root", 2, "--elevation"},
      {"--stub " + Quote(dir / "signed.exe"), 1, "signed"},
  };
  for (const Case& c : cases) {
    // Every case reuses bad.exe. A refused build is never added to `built`, and the file must not
    // exist after any case.
    const Outcome out = Build("bad.exe", c.options);
    EXPECT_EQ(out.code, c.code) << c.options << ": " << out.err;
    EXPECT_TRUE(Has(out.err, c.error)) << c.options << ": " << out.err;
    // Exactly one newline means the whole refusal is a single line of standard error.
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
    EXPECT_FALSE(fs::exists(dir / "bad.exe")) << c.options;
  }
  // The signed stub is fine where nothing is to be rewritten.
  EXPECT_EQ(Build("kept.exe", "--stub " + Quote(dir / "signed.exe"), plainApp).code, 0);
  built.pop_back();  // its certificate entry points at nothing: pefile rightly says so
}

TEST_F(Identity, AProgramWithoutResourcesGetsTheLauncherAsItIs) {
  ASSERT_EQ(Build("plain.exe", "", plainApp).code, 0);
  // The package must be longer than the stub, since the archive follows the launcher.
  const std::vector<uint8_t> package = ReadBytes(dir / "plain.exe");
  const pack::StubImage stub = pack::EmbeddedStub(pack::Arch::x64);
  ASSERT_GT(package.size(), stub.size);
  // Byte for byte the carried launcher, but for the checksum, which now covers the whole file.
  const size_t checksum = bytes::Le32(stub.data + 0x3c) + 24 + 64;
  for (size_t i = 0; i < stub.size; ++i) {
    if (i >= checksum && i < checksum + 4) continue;
    ASSERT_EQ(package[i], stub.data[i]) << "offset " << i;
  }
  const std::string text = Inspect("plain.exe");
  EXPECT_TRUE(Has(text, "Version         none\n")) << text;
}

TEST_F(Identity, AHostileRunProgramLeavesTheLauncherIdentityWithAWarning) {
  // The program's first resource directory entry made to point back at the root: a loop.
  std::vector<uint8_t> program = ReadBytes(app + "/main.exe");
  // Locates the resource directory. The root's file offset is the section's file offset plus the
  // directory's distance from the section start.
  const auto place = pack::FindResources(program.data(), program.size());
  ASSERT_TRUE(place);
  const size_t root =
      static_cast<size_t>(place->fileOffset + (place->directoryRva - place->sectionRva));
  // A resource directory header is 16 bytes and each entry is 8. The first entry's target is
  // therefore at root + 20.
  const size_t type = root + 16 + 4;  // the first entry's target: the type's directory
  // The high bit marks a subdirectory. Masking it off leaves the type directory's offset from the
  // root.
  const uint32_t typeDir = bytes::Le32(program.data() + type) & 0x7fffffffu;
  const size_t nameEntry = root + typeDir + 16 + 4;
  // Writes 0x80000000 in little-endian order into the first entry under the type: a subdirectory
  // at offset 0, which is the root itself.
  for (int i = 0; i < 4; ++i) program[nameEntry + i] = i == 3 ? 0x80 : 0;
  WriteBytes(app + "/main.exe", program);
  // The build must still succeed: an unreadable identity is a warning, not a failure.
  const Outcome out = Build("loop.exe", "");
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(Has(out.err,
                  "main.exe: warning: its icon and version information cannot be read "
                  "(a resource directory is reached twice"))
      << out.err;
  // Five images is what the launcher carries by itself, as the --no-identity case shows.
  EXPECT_TRUE(Has(Inspect("loop.exe"), "Icon            5 images"));
}

TEST_F(Identity, AProgramThatNeedsAnAdministratorIsNamedUnlessTheLauncherIsOne) {
  fs::copy_file(kPrograms + "/admin.exe", plainApp + "/admin.exe");
  // Launchpack is called directly rather than through Build, because the run program here is
  // admin.exe and not main.exe.
  const std::string build = "build " + Quote(plainApp) + " --run admin.exe -o ";
  const Outcome warned = Launchpack(build + Quote(dir / "w.exe"));
  ASSERT_EQ(warned.code, 0) << warned.err;
  EXPECT_TRUE(Has(warned.err,
                  "admin.exe: warning: the program asks for administrator rights "
                  "(requireAdministrator); a launcher without them cannot start it: "
                  "build with --elevation admin\n"))
      << warned.err;
  const Outcome quiet = Launchpack(build + Quote(dir / "a.exe") + " --elevation admin");
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  // Asking for admin elevation removes the warning completely, leaving standard error empty.
  EXPECT_EQ(quiet.err, "");
  // Both packages join the pefile check by hand, since Build did not record them.
  built.push_back(dir / "w.exe");
  built.push_back(dir / "a.exe");
}

TEST_F(Identity, ASignedPackageVerifiesAndItsIconIsRendered) {
  ASSERT_EQ(Build("pkg.exe", "--version-string FileDescription=Signed").code, 0);
  const std::string key = Quote(dir / "key.pem"), cert = Quote(dir / "cert.pem");
  // A throwaway self-signed RSA key and certificate. -nodes leaves the key unencrypted so
  // osslsigncode can read it without a prompt.
  Outcome made =
      Shell(dir,
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Launchpack-test "
            "-keyout " +
                key + " -out " + cert);
  ASSERT_EQ(made.code, 0) << made.err;
  const Outcome sign =
      Shell(dir, "osslsigncode sign -certs " + cert + " -key " + key + " -n Test -in " +
                     Quote(dir / "pkg.exe") + " -out " + Quote(dir / "signed.exe"));
  ASSERT_EQ(sign.code, 0) << sign.out << sign.err;
  // The certificate used to sign also serves as the trusted root, so verification succeeds without
  // any system store.
  const Outcome verify =
      Shell(dir, "osslsigncode verify -CAfile " + cert + " -in " + Quote(dir / "signed.exe"));
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  EXPECT_TRUE(Has(verify.out, "Signature verification: ok")) << verify.out;
  // A signed package cannot have its identity rewritten: sign last.
  const Outcome again = Build("again.exe", "--icon " + Quote(kPrograms + "/other.ico") +
                                               " --stub " + Quote(dir / "signed.exe"));
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(Has(again.err, "sign the package after building it")) << again.err;

  // The icon read back from the package, every image side by side, kept as an artefact.
  const std::string artefacts = std::string(LP_BINARY_DIR) + "/artefacts";
  fs::create_directories(artefacts);
  // Extracts the icon group, splits it into icon_*.png files, orders them numerically with ls -v,
  // and joins them left to right with convert +append on a light grey background.
  const Outcome png = Shell(
      dir,
      "cd " + Quote(dir.str()) +
          " && wrestool -x -t 14 -o icon.ico pkg.exe && icotool -x icon.ico && "
          "/usr/bin/convert -background '#e0e0e0' $(ls -v icon_*.png) -gravity center +append " +
          Quote(artefacts + "/package-icon.png"));
  EXPECT_EQ(png.code, 0) << png.err;
  EXPECT_TRUE(fs::exists(artefacts + "/package-icon.png"));
}

}  // namespace
