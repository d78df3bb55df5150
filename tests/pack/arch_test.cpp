// The launchers the packer carries, checked as Windows would load them, and the packer's choice
// between them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "bytes/byte_order.h"
#include "pack/pe/pe_image.h"
#include "pack/stubs.h"
#include "package/segment.h"
#include "support/shell.h"
#include "support/test_support.h"

using testing_support::Outcome;
using testing_support::Quote;
using testing_support::ReadBytes;
using testing_support::ReadText;
using testing_support::TempDir;
using testing_support::WriteBytes;
namespace fs = std::filesystem;

namespace {

using pack::Arch;

using pack::StubKind;

// One row of the parameterized suite: which carried stub to fetch, the machine and subsystem its
// PE header must hold, and every architecture name its manifest may use. The x64 rows also accept
// "*".
struct StubCase {
  Arch arch;
  StubKind kind;
  uint16_t machine;
  uint16_t subsystem;
  std::vector<std::string> manifestArchs;  // what the manifest may name
};

// Names a row as the architecture's name, with "_console" appended only for the console kind. The
// same string names the instantiated tests and their failure printouts.
std::string StubName(const StubCase& c) {
  return std::string(pack::ArchName(c.arch)) + (c.kind == StubKind::console ? "_console" : "");
}

// googletest finds this overload through argument-dependent lookup, so a failing row prints as its
// name instead of a byte dump of the struct.
void PrintTo(const StubCase& c, std::ostream* os) { *os << StubName(c); }

// Each test gets the embedded stub and its parsed headers. pe is declared after stub, so it is
// initialised from the stub's bytes. It is empty when those bytes do not read as a PE image.
class CarriedStub : public testing::TestWithParam<StubCase> {
 protected:
  pack::StubImage stub = pack::EmbeddedStub(GetParam().arch, GetParam().kind);
  std::optional<pack::PeInfo> pe = pack::ReadPeInfo(stub.data, stub.size);
};

TEST_P(CarriedStub, IsAPeProgramForItsProcessor) {
  ASSERT_TRUE(pe) << "not a PE image";
  EXPECT_EQ(pe->machine, GetParam().machine);
}

TEST_P(CarriedStub, IsAProgramOfItsSubsystem) {
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->subsystem, GetParam().subsystem);
}

TEST_P(CarriedStub, ImportsSystemDllsOnly) {
  ASSERT_TRUE(pe);
  ASSERT_TRUE(pe->importsReadable);
  ASSERT_FALSE(pe->imports.empty());
  const std::vector<std::string> system = {"kernel32.dll", "user32.dll",  "gdi32.dll",
                                           "comctl32.dll", "shell32.dll", "advapi32.dll",
                                           "msvcrt.dll",   "ole32.dll"};
  // Each import is lowercased before the lookup, so KERNEL32.dll and kernel32.dll both match. The
  // cast to unsigned char keeps tolower defined for bytes above 0x7F.
  for (std::string dll : pe->imports) {
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end()) << dll;
  }
}

// comctl32 and shell32 are loaded when a run needs them: imported, they load and start up in every
// run, which costs a silent run under Wine some 50 ms.
TEST_P(CarriedStub, ImportsNeitherCommonControlsNorShell) {
  ASSERT_TRUE(pe);
  ASSERT_TRUE(pe->importsReadable);
  // Lowercased as in ImportsSystemDllsOnly, so no spelling of either name gets past the two
  // checks.
  for (std::string dll : pe->imports) {
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(dll, "comctl32.dll");
    EXPECT_NE(dll, "shell32.dll");
  }
}

// The stub must end no later than the end of the marker window. Only its bytes from kWindowStart
// on are searched, and a stub that ends before kWindowStart cannot reach the window, so it passes
// at once.
TEST_P(CarriedStub, HoldsNoMarkerInTheWindow) {
  ASSERT_GT(stub.size, 0u);
  ASSERT_LE(stub.size, segment::kWindowStart + segment::kWindowSize);
  if (stub.size <= segment::kWindowStart) return;
  // FindMarker returns -1 when the searched range holds no marker.
  EXPECT_EQ(
      segment::FindMarker(stub.data + segment::kWindowStart, stub.size - segment::kWindowStart),
      -1);
}

TEST_P(CarriedStub, ManifestNamesItsOwnArchitecture) {
  std::vector<std::string> named = pack::ManifestArchitectures(stub.data, stub.size);
  // Exactly two architecture names are expected, and each must be one this row allows.
  ASSERT_EQ(named.size(), 2u) << "the launcher's identity and the common controls";
  for (const std::string& arch : named)
    EXPECT_NE(std::find(GetParam().manifestArchs.begin(), GetParam().manifestArchs.end(), arch),
              GetParam().manifestArchs.end())
        << arch;
}

// Four rows: both architectures, each as a GUI and as a console program. The naming lambda reuses
// StubName, so test names end in the same strings PrintTo shows.
INSTANTIATE_TEST_SUITE_P(
    GuiAndConsoleForBothArchitectures, CarriedStub,
    testing::Values(
        StubCase{Arch::x86, StubKind::gui, pack::kMachineI386, pack::kSubsystemGui, {"x86"}},
        StubCase{
            Arch::x64, StubKind::gui, pack::kMachineAmd64, pack::kSubsystemGui, {"amd64", "*"}},
        StubCase{
            Arch::x86, StubKind::console, pack::kMachineI386, pack::kSubsystemConsole, {"x86"}},
        StubCase{Arch::x64,
                 StubKind::console,
                 pack::kMachineAmd64,
                 pack::kSubsystemConsole,
                 {"amd64", "*"}}),
    [](const auto& param) { return StubName(param.param); });

// Compares every pair of the four images, six comparisons in all. The printed indices follow the
// loop order: 0 and 1 are x86 GUI and console, 2 and 3 are x64 GUI and console.
TEST(CarriedStubs, AreFourDifferentPrograms) {
  std::vector<std::vector<uint8_t>> images;
  for (Arch arch : {Arch::x86, Arch::x64})
    for (StubKind kind : {StubKind::gui, StubKind::console}) {
      pack::StubImage stub = pack::EmbeddedStub(arch, kind);
      images.emplace_back(stub.data, stub.data + stub.size);
    }
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t j = i + 1; j < images.size(); ++j) EXPECT_NE(images[i], images[j]) << i << j;
}

// The smallest PE header that names a processor: enough for the packer to tell.
std::vector<uint8_t> PeProgram(uint16_t machine) {
  // Every byte not set below stays zero, including the upper bytes of e_lfanew.
  std::vector<uint8_t> bytes(1024, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // e_lfanew at 0x3C points at 0x40, where the PE signature starts; the fields below are offsets
  // from there.
  bytes[0x3c] = 0x40;
  const size_t pe = 0x40;
  bytes[pe] = 'P';
  bytes[pe + 1] = 'E';
  // The machine field, low byte first as PE stores it.
  bytes[pe + 4] = static_cast<uint8_t>(machine);
  bytes[pe + 5] = static_cast<uint8_t>(machine >> 8);
  bytes[pe + 4 + 16] = 0xe0;  // size of the optional header
  bytes[pe + 24] = 0x0b;      // PE32
  bytes[pe + 25] = 0x01;
  // Subsystem lies 68 bytes into the optional header, which starts 24 bytes after the signature:
  // 0x40 + 24 + 68 = 0x88.
  bytes[pe + 24 + 68] = static_cast<uint8_t>(pack::kSubsystemGui);
  return bytes;
}

TEST(PeImage, RefusesTruncatedAndForeignHeaders) {
  std::vector<uint8_t> good = PeProgram(pack::kMachineAmd64);
  ASSERT_TRUE(pack::ReadPeInfo(good.data(), good.size()));
  // The whole header reads, and each shorter length must not. 0x3C stops before e_lfanew, 0x43
  // inside the PE signature, 0x50 inside the file header and 0x9B inside the optional header.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{0x3c}, size_t{0x43}, size_t{0x50}, size_t{0x9b}})
    EXPECT_FALSE(pack::ReadPeInfo(good.data(), cut)) << "cut at " << cut;
  std::vector<uint8_t> farOffset = good;
  // With its top byte set, e_lfanew becomes 0x7F000040, against a buffer of 1024 bytes.
  farOffset[0x3f] = 0x7f;  // e_lfanew far past the end
  EXPECT_FALSE(pack::ReadPeInfo(farOffset.data(), farOffset.size()));
  // Same length, but no MZ at the start.
  std::vector<uint8_t> text(good.size(), 'a');
  EXPECT_FALSE(pack::ReadPeInfo(text.data(), text.size()));
}

// Runs the program in dir through the shell. Only the program path is quoted here, so callers must
// quote the paths inside args.
Outcome Launch(const TempDir& dir, const std::string& program, const std::string& args) {
  return testing_support::Shell(dir, Quote(program) + " " + args);
}

// The launcher at the front of a package: the carried stub of that kind it starts with, if any.
// The carried launcher a package starts with: byte for byte, but for the checksum field, which
// the packer writes for the whole package.
std::optional<Arch> StubOf(const std::string& package, StubKind kind = StubKind::gui) {
  std::vector<uint8_t> bytes = ReadBytes(package);
  for (Arch arch : {Arch::x86, Arch::x64}) {
    pack::StubImage stub = pack::EmbeddedStub(arch, kind);
    // A file shorter than this stub cannot start with it.
    if (bytes.size() < stub.size) continue;
    // e_lfanew, plus the 4-byte signature and the 20-byte file header, plus 64 reaches the
    // optional header's CheckSum field. Copying the stub's four bytes there makes that field match
    // whatever the packer wrote.
    const size_t checksum = bytes::Le32(stub.data + 0x3c) + 24 + 64;
    std::copy(stub.data + checksum, stub.data + checksum + 4, bytes.begin() + checksum);
    // Only the first stub.size bytes are compared, so the data that follows the launcher is
    // ignored.
    if (std::equal(stub.data, stub.data + stub.size, bytes.begin())) return arch;
  }
  return std::nullopt;
}

// One build to try: the program's bytes, extra options, the expected exit status, the stub the
// package must start with (none for a refusal) and a piece of stderr that a refusal must hold.
struct ChoiceCase {
  const char* what;
  std::vector<uint8_t> run;  // the --run program's bytes
  std::string options;
  int code;
  std::optional<Arch> stub;
  const char* message;  // in stderr, for a refusal
};

// Packs a folder holding main.exe with these bytes into dir/out.exe.
Outcome BuildWith(const TempDir& dir, const std::vector<uint8_t>& run, const std::string& options) {
  fs::create_directories(dir / "app");
  WriteBytes(dir / "app/main.exe", run);
  // LP_LAUNCHPACK is the packer's path. Each path argument is quoted; options are passed as given.
  return Launch(dir, LP_LAUNCHPACK,
                "build " + Quote(dir / "app") + " --run main.exe -o " + Quote(dir / "out.exe") +
                    " " + options);
}

// Without --arch the stub follows the program's machine, and a file that is not PE gets x86. An
// ARM64 program is refused with status 1 until --arch picks a launcher. An unknown --arch value is
// a usage error, status 2.
TEST(ArchChoice, FollowsTheRunProgramUnlessTold) {
  const std::vector<uint8_t> script = {'@', 'e', 'c', 'h', 'o', ' ', 'h', 'i', '\r', '\n'};
  const ChoiceCase cases[] = {
      {"x64 program", PeProgram(pack::kMachineAmd64), "", 0, Arch::x64, ""},
      {"x86 program", PeProgram(pack::kMachineI386), "", 0, Arch::x86, ""},
      {"not a PE file", script, "", 0, Arch::x86, ""},
      {"ARM64 program refused", PeProgram(pack::kMachineArm64), "", 1, std::nullopt, "ARM64"},
      {"ARM64 with --arch", PeProgram(pack::kMachineArm64), "--arch x64", 0, Arch::x64, ""},
      {"x64 program, --arch x86", PeProgram(pack::kMachineAmd64), "--arch x86", 0, Arch::x86, ""},
      {"unknown --arch", PeProgram(pack::kMachineI386), "--arch arm", 2, std::nullopt, "arm"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outcome r = BuildWith(dir, c.run, c.options);
    EXPECT_EQ(r.code, c.code) << r.err;
    // A refusal must name its cause and leave no package behind.
    if (c.code != 0) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir / "out.exe"));
      continue;
    }
    EXPECT_EQ(StubOf(dir / "out.exe"), c.stub);
    Outcome inspect = Launch(dir, LP_LAUNCHPACK, "inspect --json " + Quote(dir / "out.exe"));
    // Every status-0 row has a stub, so *c.stub is set here. inspect's JSON must name the same
    // architecture.
    EXPECT_NE(inspect.out.find(std::string("\"stubArch\": \"") + pack::ArchName(*c.stub) + "\""),
              std::string::npos)
        << inspect.out;
  }
}

// --console swaps in the console stub of whichever architecture the program or --arch chose, in
// either order of the two options.
TEST(ArchChoice, ConsoleCarriesTheConsoleLauncherOfTheChosenArchitecture) {
  const ChoiceCase cases[] = {
      {"x64 program", PeProgram(pack::kMachineAmd64), "--console", 0, Arch::x64, ""},
      {"x86 program", PeProgram(pack::kMachineI386), "--console", 0, Arch::x86, ""},
      {"x86 program, --arch x64", PeProgram(pack::kMachineI386), "--console --arch x64", 0,
       Arch::x64, ""},
      {"x64 program, --arch x86", PeProgram(pack::kMachineAmd64), "--arch x86 --console", 0,
       Arch::x86, ""},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outcome r = BuildWith(dir, c.run, c.options);
    ASSERT_EQ(r.code, 0) << r.err;
    // The build's own output names the launcher it used as "<arch name> console launcher".
    EXPECT_NE(r.out.find(std::string(pack::ArchName(*c.stub)) + " console launcher"),
              std::string::npos)
        << r.out;
    // StubOf is asked for the console kind, so a GUI stub at the front would not match.
    EXPECT_EQ(StubOf(dir / "out.exe", StubKind::console), c.stub);
    Outcome inspect = Launch(dir, LP_LAUNCHPACK, "inspect --json " + Quote(dir / "out.exe"));
    EXPECT_NE(inspect.out.find("\"stubSubsystem\": \"console\""), std::string::npos) << inspect.out;
    inspect = Launch(dir, LP_LAUNCHPACK, "inspect " + Quote(dir / "out.exe"));
    EXPECT_NE(inspect.out.find("console program"), std::string::npos) << inspect.out;
    EXPECT_EQ(Launch(dir, LP_LAUNCHPACK, "verify " + Quote(dir / "out.exe")).code, 0);
  }
}

// An ARM64 program alone would be refused, so --arch x64 is given too, yet --stub must still win.
// The package starts with the 4096 given bytes, which inspect reports as not a PE program.
TEST(ArchChoice, AGivenStubOverridesTheCarriedOnes) {
  TempDir dir;
  fs::create_directories(dir / "app");
  WriteBytes(dir / "app/main.exe", PeProgram(pack::kMachineArm64));
  std::vector<uint8_t> own(4096, 0x90);
  WriteBytes(dir / "own.bin", own);
  Outcome r = Launch(dir, LP_LAUNCHPACK,
                     "build " + Quote(dir / "app") + " --run main.exe --arch x64 --stub " +
                         Quote(dir / "own.bin") + " -o " + Quote(dir / "out.exe"));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> package = ReadBytes(dir / "out.exe");
  EXPECT_TRUE(std::equal(own.begin(), own.end(), package.begin()));
  Outcome inspect = Launch(dir, LP_LAUNCHPACK, "inspect " + Quote(dir / "out.exe"));
  EXPECT_NE(inspect.out.find("not a PE program"), std::string::npos) << inspect.out;
}

// The same x64 program is packed twice into one output. With the x86 launcher, verify succeeds but
// warns on stderr; with the x64 launcher, stderr stays empty.
TEST(ArchChoice, VerifyWarnsWhenTheLauncherCannotStartTheProgramEverywhere) {
  TempDir dir;
  fs::create_directories(dir / "app");
  WriteBytes(dir / "app/main.exe", PeProgram(pack::kMachineAmd64));
  const std::string build =
      "build " + Quote(dir / "app") + " --run main.exe -o " + Quote(dir / "out.exe");
  ASSERT_EQ(Launch(dir, LP_LAUNCHPACK, build + " --arch x86").code, 0);
  Outcome verify = Launch(dir, LP_LAUNCHPACK, "verify " + Quote(dir / "out.exe"));
  EXPECT_EQ(verify.code, 0) << "a warning, not a failure";
  EXPECT_NE(verify.err.find("warning: main.exe: the x86 launcher starts this x64 program on "
                            "64-bit Windows only"),
            std::string::npos)
      << verify.err;
  ASSERT_EQ(Launch(dir, LP_LAUNCHPACK, build + " --arch x64").code, 0);
  verify = Launch(dir, LP_LAUNCHPACK, "verify " + Quote(dir / "out.exe"));
  EXPECT_EQ(verify.code, 0);
  EXPECT_EQ(verify.err, "");
}

// The packer runs as a lone copy in a folder of its own, so the stubs it packs must come from
// inside its own file. The x64 program gets the x64 stub, and the copy can verify what it built.
TEST(ArchChoice, ACopiedPackerNeedsNothingBesideIt) {
  TempDir dir;
  fs::create_directories(dir / "tool");
  fs::create_directories(dir / "app");
  fs::copy_file(LP_LAUNCHPACK, dir / "tool/launchpack");
  WriteBytes(dir / "app/main.exe", PeProgram(pack::kMachineAmd64));
  Outcome r =
      Launch(dir, dir / "tool/launchpack",
             "build " + Quote(dir / "app") + " --run main.exe -o " + Quote(dir / "out.exe"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(StubOf(dir / "out.exe"), Arch::x64);
  EXPECT_EQ(Launch(dir, dir / "tool/launchpack", "verify " + Quote(dir / "out.exe")).code, 0);
}

}  // namespace
