// The launchpack command line, run as users run it, and other tools reading its packages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "digest/sha256.h"
#include "package/launch_settings.h"
#include "support/shell.h"
#include "support/test_support.h"

using testing_support::Outcome;
using testing_support::Quote;
using testing_support::ReadBytes;
using testing_support::ReadText;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteText;
namespace fs = std::filesystem;

namespace {

using testing_support::Shell;

Outcome Launchpack(const TempDir& dir, const std::string& args) {
  return Shell(dir, Quote(LP_LAUNCHPACK) + " " + args);
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> Bytes(size_t size, uint32_t seed, bool compressible) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = compressible ? static_cast<uint8_t>("abcabd xyz\n"[rng() % 11])
                            : static_cast<uint8_t>(rng());
  return bytes;
}

// An application folder, a stub without the marker, and the paths of the test.
struct Fixture {
  TempDir dir;
  std::string app = dir / "app", stub = dir / "stub.bin", out = dir / "out.exe";
  Fixture() {
    fs::create_directories(app + "/sub/empty");
    WriteBytes(app + "/run.exe", Bytes(4000, 1, true));
    WriteBytes(app + "/sub/noise.bin", Bytes(1500000, 2, false));
    WriteBytes(app + "/sub/text.txt", Bytes(1500000, 3, true));
    std::vector<uint8_t> mixed = Bytes(1200000, 4, false), text = Bytes(2000000, 5, true);
    mixed.insert(mixed.end(), text.begin(), text.end());
    WriteBytes(app + "/sub/mixed.bin", mixed);
    WriteText(app + u8"/sub/caf\u00e9.txt", "utf-8 name");
    WriteBytes(stub, std::vector<uint8_t>(2048, 0x90));
  }
  std::string Build(const std::string& extra) {
    return "build " + Quote(app) + " --run run.exe -o " + Quote(out) + " --stub " + Quote(stub) +
           " " + extra;
  }
  // Nothing but the inputs and the test's own files: no package, no temporary leftovers.
  void ExpectNoOutput() {
    for (auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "app" || name == "stub.bin" || name == "stdout.txt" ||
                  name == "stderr.txt" || name == "bad.bin" || name == "pkg.exe")
          << "left behind: " << name;
    }
  }
};

std::string PasswordOf(const TempDir& dir, const std::string& package) {
  // The pid from the header, hashed by an independent MD5.
  std::string text = ReadText(package);
  size_t at = text.find("<pid>"), end = text.find("</pid>");
  if (at == std::string::npos) return {};
  std::string pid = text.substr(at + 5, end - at - 5);
  Outcome r = Shell(dir, "printf %s " + Quote(pid) + " | md5sum | cut -c1-32");
  return r.out.substr(0, 32);
}

TEST(Cli, RoundTripAndReproducibleOutput) {
  Fixture f;
  Outcome built = Launchpack(f.dir, f.Build("--title 'My App'"));
  ASSERT_EQ(built.code, 0) << built.err;
  std::vector<uint8_t> first = ReadBytes(f.out);
  ASSERT_EQ(Launchpack(f.dir, f.Build("--title 'My App'")).code, 0);
  EXPECT_EQ(ReadBytes(f.out), first) << "two builds of the same input differ";

  Outcome inspect = Launchpack(f.dir, "inspect " + Quote(f.out));
  EXPECT_EQ(inspect.code, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("My App"), std::string::npos);
  EXPECT_NE(inspect.out.find("segment offset  100000"), std::string::npos) << inspect.out;
  Outcome verify = Launchpack(f.dir, "verify " + Quote(f.out));
  EXPECT_EQ(verify.code, 0) << verify.err;
  Outcome extract = Launchpack(f.dir, "extract " + Quote(f.out) + " " + Quote(f.dir / "x"));
  EXPECT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(Shell(f.dir, "diff -r " + Quote(f.app) + " " + Quote(f.dir / "x")).code, 0);
}

TEST(Cli, SolidPackagesRoundTripAndSayWhatTheyAre) {
  Fixture f;
  Outcome built = Launchpack(f.dir, f.Build("--solid --level 5"));
  ASSERT_EQ(built.code, 0) << built.err;
  std::vector<uint8_t> first = ReadBytes(f.out);
  ASSERT_EQ(Launchpack(f.dir, f.Build("--solid --level 5")).code, 0);
  EXPECT_EQ(ReadBytes(f.out), first) << "two builds of the same input differ";
  EXPECT_NE(ReadText(f.out).find("<Solid>zstd</Solid>"), std::string::npos);

  Outcome inspect = Launchpack(f.dir, "inspect " + Quote(f.out));
  EXPECT_NE(inspect.out.find("\nformat          solid, "), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("archive         solid: zstd, window "), std::string::npos)
      << inspect.out;
  Outcome json = Launchpack(f.dir, "inspect --json " + Quote(f.out));
  EXPECT_NE(json.out.find("\"format\": \"solid\",\n  \"lanes\": "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"solid\": {\"method\": \"zstd\", \"windowLog\": "), std::string::npos)
      << json.out;
  WriteText(f.dir / "inspect.json", json.out);
  EXPECT_EQ(Shell(f.dir, "python3 -c 'import json,sys; json.load(sys.stdin)' < " +
                             Quote(f.dir / "inspect.json"))
                .code,
            0);
  Outcome verify = Launchpack(f.dir, "verify " + Quote(f.out));
  EXPECT_EQ(verify.code, 0) << verify.err;
  Outcome extract = Launchpack(f.dir, "extract " + Quote(f.out) + " " + Quote(f.dir / "x"));
  EXPECT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(Shell(f.dir, "diff -r " + Quote(f.app) + " " + Quote(f.dir / "x")).code, 0);
}

// The format a build makes: solid unless --format or --solid says otherwise or an option needs a
// ZIP archive (--encrypt, --pid, --zip); options that disagree are a usage error of one line that
// writes nothing.
TEST(Cli, TheFormatComesFromTheOptions) {
  TempDir dir;
  const std::string app = dir / "app", out = dir / "out.exe", stub = dir / "stub.bin";
  fs::create_directories(app + "/sub/empty");
  WriteBytes(app + "/run.exe", Bytes(4000, 1, true));
  WriteBytes(app + "/sub/text.txt", Bytes(300000, 3, true));
  WriteBytes(stub, std::vector<uint8_t>(2048, 0x90));
  ASSERT_EQ(Shell(dir, "cd " + Quote(app) + " && zip -qr ../in.zip .").code, 0);
  struct Case {
    std::string options;  // {zip} is the archive for --zip, which then takes APPDIR's place
    int code;
    std::string says;  // the format inspect shows (ZIP or solid), or a piece of the error line
  };
  const Case cases[] = {
      {"", 0, "solid"},
      {"--format solid", 0, "solid"},
      {"--solid", 0, "solid"},
      {"--solid --format solid", 0, "solid"},
      {"--lanes 1", 0, "solid"},
      {"--lanes 4 --level 22", 0, "solid"},
      {"--branch-filter --no-address-filter", 0, "solid"},
      {"--format zip", 0, "ZIP"},
      {"--format zip --level 0", 0, "ZIP"},
      {"--encrypt", 0, "ZIP"},
      {"--pid X", 0, "ZIP"},
      {"--zip {zip}", 0, "ZIP"},
      {"--format zip --pid X", 0, "ZIP"},
      {"--format solid --encrypt", 2, "--encrypt cannot be used with --format solid"},
      {"--solid --encrypt", 2, "--encrypt cannot be used with --solid"},
      {"--format solid --pid X", 2, "--pid cannot be used with --format solid"},
      {"--solid --pid X", 2, "--pid cannot be used with --solid"},
      {"--format solid --zip {zip}", 2, "--zip cannot be used with --format solid"},
      {"--solid --zip {zip}", 2, "--zip cannot be used with --solid"},
      {"--solid --format zip", 2, "--solid cannot be used with --format zip"},
      {"--format 7z", 2, "--format: 7z not in {solid,zip}"},
      {"--lanes 0", 2, "--lanes"},
      {"--lanes 5", 2, "--lanes"},
      {"--lanes abc", 2, "--lanes"},
      {"--lanes -1", 2, "--lanes"},
      {"--format zip --lanes 2", 2, "--lanes cannot be used with --format zip"},
      {"--encrypt --lanes 1", 2, "--lanes cannot be used with --encrypt, which makes a ZIP"},
      {"--format zip --branch-filter", 2, "--branch-filter cannot be used with --format zip"},
      {"--pid X --no-address-filter", 2, "--no-address-filter cannot be used with --pid, which"},
      {"--level 0", 2, "--level 0: must be 1 to 22 for a solid package"},
      {"--format zip --level 10", 2, "--level 10: must be 0 to 9 with --format zip"},
      {"--zip {zip} --level 12", 2, "--level 12: must be 0 to 9 with --zip, which makes a ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove(out);
    std::string options = c.options;
    const size_t zip = options.find("{zip}");
    if (zip != std::string::npos) options.replace(zip, 5, Quote(dir / "in.zip"));
    Outcome built = Launchpack(dir, "build " + (zip == std::string::npos ? Quote(app) : "") +
                                        " --run run.exe -o " + Quote(out) + " --stub " +
                                        Quote(stub) + " " + options);
    EXPECT_EQ(built.code, c.code) << built.err;
    if (c.code != 0) {
      EXPECT_EQ(std::count(built.err.begin(), built.err.end(), '\n'), 1) << built.err;
      EXPECT_NE(built.err.find(c.says), std::string::npos) << built.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    const bool solid = c.says == "solid";
    EXPECT_EQ(ReadText(out).find("<Solid>zstd</Solid>") != std::string::npos, solid);
    Outcome json = Launchpack(dir, "inspect --json " + Quote(out));
    const size_t at = json.out.find("\"format\": \"" + std::string(solid ? "solid" : "zip") +
                                    "\",\n  \"lanes\": ");
    ASSERT_NE(at, std::string::npos) << json.out;
    const long lanes = std::atol(json.out.c_str() + json.out.find("\"lanes\": ", at) + 9);
    EXPECT_EQ(lanes == 0, !solid) << json.out;
    Outcome text = Launchpack(dir, "inspect " + Quote(out));
    const std::string shown =
        solid ? "solid, " + std::to_string(lanes) + (lanes == 1 ? " lane" : " lanes") : "ZIP";
    EXPECT_NE(text.out.find("\nformat          " + shown + "\n"), std::string::npos) << text.out;
  }

  // Each format's own default level: the package is the one the level names.
  struct Same {
    const char* options;
    const char* as;
  };
  const Same same[] = {{"", "--format solid --level 19 --lanes 2"},
                       {"--format zip", "--format zip --level 6"}};
  for (const Same& s : same) {
    SCOPED_TRACE(s.options);
    const std::string build = "build " + Quote(app) + " --run run.exe --stub " + Quote(stub);
    ASSERT_EQ(Launchpack(dir, build + " -o " + Quote(out) + " " + s.options).code, 0);
    ASSERT_EQ(Launchpack(dir, build + " -o " + Quote(dir / "as.exe") + " " + s.as).code, 0);
    EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "as.exe"));
  }
}

// --format zip writes the package that the default wrote before solid packages became it, byte
// for byte: the digests below are of packages built by launchpack 1.0.0 (commit 0e26e0d) of this
// folder, with its default (a ZIP archive, deflate's level 6) and with other settings.
TEST(Cli, TheZipFormatIsTheFormerDefaultByteForByte) {
  TempDir dir;
  const std::string app = dir / "app";
  fs::create_directories(app + "/docs/empty");
  WriteText(app + "/run.exe", "run\n");
  std::string lines;
  for (int i = 1; i <= 300000; ++i) lines += "line " + std::to_string(i) + "\n";
  WriteText(app + "/docs/lines.txt", lines);  // several chunks of the parallel deflate
  std::vector<uint8_t> noise(1500000);
  uint32_t x = 1;
  for (uint8_t& byte : noise) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 16);
  }
  WriteBytes(app + "/docs/noise.bin", noise);  // stored: deflate cannot shrink it
  WriteText(app + u8"/docs/caf\u00e9.txt", "utf-8 name\n");
  WriteText(app + "/docs/nothing.txt", "");
  WriteBytes(dir / "stub.bin", std::vector<uint8_t>(2048, 0x90));
  struct Case {
    const char* options;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "8c3a0b41a85757940ceb7659889cd8865aa69aab2a0d1ed78e6bc5bce2f8d114"},
      {"--title T --level 9 --silent",
       "64a544b005df35dd3135bd32e6345dbe0589073aa2846223db984e83a5129a04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Outcome built =
        Shell(dir, "SOURCE_DATE_EPOCH=1700000000 " + Quote(LP_LAUNCHPACK) + " build " + Quote(app) +
                       " --run run.exe -o " + Quote(dir / "out.exe") + " --stub " +
                       Quote(dir / "stub.bin") + " --format zip " + c.options);
    ASSERT_EQ(built.code, 0) << built.err;
    const std::vector<uint8_t> bytes = ReadBytes(dir / "out.exe");
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    EXPECT_EQ(hash.HexDigest(), c.sha256);
  }
}

TEST(Cli, SourceDateEpochFixesEveryTime) {
  Fixture f;
  ASSERT_EQ(Launchpack(f.dir, "").code, 2);
  Outcome a =
      Shell(f.dir, "SOURCE_DATE_EPOCH=1700000000 " + Quote(LP_LAUNCHPACK) + " " + f.Build(""));
  ASSERT_EQ(a.code, 0) << a.err;
  std::vector<uint8_t> first = ReadBytes(f.out);
  Shell(f.dir, "touch " + Quote(f.app + "/run.exe"));
  Outcome b =
      Shell(f.dir, "SOURCE_DATE_EPOCH=1700000000 " + Quote(LP_LAUNCHPACK) + " " + f.Build(""));
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(ReadBytes(f.out), first);
  Outcome bad = Shell(f.dir, "SOURCE_DATE_EPOCH=soon " + Quote(LP_LAUNCHPACK) + " " + f.Build(""));
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos);
}

// --source-in: the header's Source setting is written only when asked for something other than
// today's argument, so a package built without it (or with arg) is the package built before the
// --cache: the header names the app and the archive's SHA-256, computed over the bytes as they
// stand in the finished package; without it the package is the one written before.
TEST(Cli, CacheWritesAppIdAndTheArchivesHashOnlyWhenAsked) {
  Fixture f;
  ASSERT_EQ(Launchpack(f.dir, f.Build("--format zip --title \"My Tool 2\"")).code, 0);
  const std::vector<uint8_t> plain = ReadBytes(f.out);
  EXPECT_EQ(std::string(plain.begin(), plain.end()).find("<Cache"), std::string::npos);

  Outcome built = Launchpack(f.dir, f.Build("--format zip --title \"My Tool 2\" --cache"));
  ASSERT_EQ(built.code, 0) << built.err;
  const std::vector<uint8_t> cached = ReadBytes(f.out);
  const std::string text(cached.begin(), cached.end());
  // The id made from the title: its letters, then a digest that tells titles apart.
  const size_t at = text.find("<CacheApp>My_Tool_2-");
  ASSERT_NE(at, std::string::npos);
  const std::string id = text.substr(at + 10, text.find("</CacheApp>", at) - at - 10);
  EXPECT_EQ(id, MakeAppId("My Tool 2"));
  EXPECT_EQ(id.size(), 26u) << id;
  const std::string key = text.substr(text.find("<Cache>", at) + 7, 64);
  const size_t archive = text.find("</QB_ZCD>\r\n") + 11;
  Sha256 hash;
  hash.Update(cached.data() + archive, cached.size() - archive);
  EXPECT_EQ(key, hash.HexDigest());
  // The index: the central directory and the end record, which the launcher hashes each start.
  const size_t end = text.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  const uint32_t cdSize =
      static_cast<uint32_t>(cached[end + 12]) | static_cast<uint32_t>(cached[end + 13]) << 8 |
      static_cast<uint32_t>(cached[end + 14]) << 16 | static_cast<uint32_t>(cached[end + 15]) << 24;
  Sha256 index;
  index.Update(cached.data() + end - cdSize, cdSize + 22);
  EXPECT_NE(text.find("<CacheIndex>" + index.HexDigest() + "</CacheIndex>\r\n<CacheBuilt>"),
            std::string::npos);
  EXPECT_NE(built.out.find("cached as " + id + "\\" + key), std::string::npos) << built.out;
  // The archive itself is the uncached package's: only the header grew.
  EXPECT_EQ(
      std::vector<uint8_t>(cached.begin() + static_cast<std::ptrdiff_t>(archive), cached.end()),
      std::vector<uint8_t>(plain.end() - static_cast<std::ptrdiff_t>(cached.size() - archive),
                           plain.end()));

  Outcome shown = Launchpack(f.dir, "inspect " + Quote(f.out));
  EXPECT_NE(shown.out.find("\nCache           yes (app " + id + ", key " + key + ")\n"),
            std::string::npos)
      << shown.out;
  Outcome json = Launchpack(f.dir, "inspect --json " + Quote(f.out));
  EXPECT_NE(json.out.find("\"cached\": true, \"cacheApp\": \"" + id + "\", \"cacheKey\": \"" + key),
            std::string::npos)
      << json.out;
  EXPECT_EQ(Launchpack(f.dir, "verify " + Quote(f.out)).code, 0);

  struct Refused {
    const char* options;
    const char* says;
  };
  const Refused refused[] = {
      {"--cache --app-id ..", "--app-id .."},
      {"--cache --app-id a/b", "--app-id a/b"},
      {"--cache --app-id con", "--app-id con"},
      {"--app-id Tool", "give --cache as well"},
  };
  for (const Refused& r : refused) {
    Outcome o = Launchpack(f.dir, f.Build(r.options));
    EXPECT_EQ(o.code, 1) << r.options;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
  }
  ASSERT_EQ(Launchpack(f.dir, f.Build("--cache --app-id Tool")).code, 0);
  EXPECT_NE(Launchpack(f.dir, "inspect " + Quote(f.out)).out.find("(app Tool, key "),
            std::string::npos);
}

// A cached package whose archive was changed after the build (one stored entry patched, its CRCs
// fixed, so that every entry still tests clean) fails verify, which names the cause.
TEST(Cli, VerifyTellsOfACachedArchiveChangedAfterTheBuild) {
  Fixture f;
  ASSERT_EQ(Launchpack(f.dir, f.Build("--format zip --cache --app-id Tool --level 0")).code, 0);
  std::vector<uint8_t> bytes = ReadBytes(f.out);
  const std::string text(bytes.begin(), bytes.end());
  auto le32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  auto put32 = [&bytes](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  const size_t local = text.find(std::string("PK\x03\x04", 4));
  ASSERT_NE(local, std::string::npos);
  const size_t central = text.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  ASSERT_EQ(le32(local + 14), le32(central + 16)) << "the first entry in both places";
  const size_t data = local + 30 + (bytes[local + 26] | bytes[local + 27] << 8) +
                      (bytes[local + 28] | bytes[local + 29] << 8);
  const uint32_t size = le32(local + 22);
  ASSERT_GT(size, 0u);
  bytes[data] ^= 0x20;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = data; i < data + size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(local + 14, ~crc);
  put32(central + 16, ~crc);
  WriteBytes(f.out, bytes);

  Outcome o = Launchpack(f.dir, "verify " + Quote(f.out));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("the archive was changed after the build (its cache key does not match)"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("the archive's entries were changed after the build"), std::string::npos)
      << o.err;
}

// A cached package, ZIP or solid, signed after the build as the README says (osslsigncode)
// verifies: its keys cover the archive as the build wrote it, not the signature appended after it.
// The same package with one byte of its archive changed is refused by its key, also when bytes
// follow the signature or the PE headers place the signature elsewhere.
TEST(Cli, ASignedCachedPackageVerifiesAndAChangedOneDoesNot) {
  Fixture f;
  const std::string key = Quote(f.dir / "key.pem"), cert = Quote(f.dir / "cert.pem");
  const Outcome made =
      Shell(f.dir,
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Launchpack-test -keyout " +
                key + " -out " + cert);
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string changed =
      "the archive was changed after the build (its cache key does not match)";
  // A small folder: the program and one file.
  const std::string app = f.dir / "small";
  fs::create_directories(app);
  WriteBytes(app + "/run.exe", Bytes(4000, 1, true));
  WriteBytes(app + "/data.bin", Bytes(200000, 2, false));
  for (const char* options : {"--cache", "--cache --solid"}) {
    SCOPED_TRACE(options);
    const std::string package = f.dir / "pkg.exe", signedPackage = f.dir / "signed.exe";
    fs::remove(signedPackage);
    // The packer's own launcher, a PE program that can be signed.
    ASSERT_EQ(Launchpack(f.dir, "build " + Quote(app) + " --run run.exe -o " + Quote(package) +
                                    " " + options)
                  .code,
              0);
    const Outcome sign =
        Shell(f.dir, "osslsigncode sign -certs " + cert + " -key " + key + " -n Test -in " +
                         Quote(package) + " -out " + Quote(signedPackage));
    ASSERT_EQ(sign.code, 0) << sign.out << sign.err;
    const Outcome checked =
        Shell(f.dir, "osslsigncode verify -CAfile " + cert + " -in " + Quote(signedPackage));
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    const Outcome verified = Launchpack(f.dir, "verify " + Quote(signedPackage));
    EXPECT_EQ(verified.code, 0) << verified.err;

    // Where the archive starts (inspect tells) and where the signature lies (the PE headers'
    // security directory: a file offset and a size).
    const Outcome shown = Launchpack(f.dir, "inspect " + Quote(signedPackage));
    const size_t line = shown.out.find("archive offset  ");
    ASSERT_NE(line, std::string::npos) << shown.out;
    const size_t archive = std::stoul(shown.out.substr(line + 16));
    const std::vector<uint8_t> bytes = ReadBytes(signedPackage);
    auto le32 = [](const std::vector<uint8_t>& b, size_t at) {
      return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
             static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    const size_t pe = le32(bytes, 0x3C);
    const size_t security =
        pe + 24 + (bytes[pe + 24] == 0x0B && bytes[pe + 25] == 0x02 ? 112 : 96) + 4 * 8;
    const size_t table = le32(bytes, security);
    ASSERT_EQ(table + le32(bytes, security + 4), bytes.size()) << "the signature ends the file";
    ASSERT_GT(table, archive + 1000);

    struct Change {
      const char* what;
      std::vector<uint8_t> (*apply)(std::vector<uint8_t>, size_t security, size_t middle);
    };
    const Change changes[] = {
        {"one byte of the archive", [](std::vector<uint8_t> b, size_t, size_t) { return b; }},
        {"and bytes after the signature",
         [](std::vector<uint8_t> b, size_t, size_t) {
           b.insert(b.end(), 16, 0);
           return b;
         }},
        {"and the signature said to start inside the archive",
         [](std::vector<uint8_t> b, size_t at, size_t middle) {
           const uint32_t start = static_cast<uint32_t>(middle / 8 * 8);
           const uint32_t size = static_cast<uint32_t>(b.size() - start);
           for (int i = 0; i < 4; ++i) {
             b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(start >> (8 * i));
             b[at + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
           }
           return b;
         }},
        {"and the signature said to end before the file",
         [](std::vector<uint8_t> b, size_t at, size_t) {
           uint32_t size = 0;
           for (int i = 3; i >= 0; --i) size = size << 8 | b[at + 4 + static_cast<size_t>(i)];
           size -= 8;
           for (int i = 0; i < 4; ++i)
             b[at + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
           return b;
         }},
    };
    const size_t middle = archive + (table - archive) / 2;
    for (const Change& change : changes) {
      SCOPED_TRACE(change.what);
      std::vector<uint8_t> bytesChanged = bytes;
      bytesChanged[middle] ^= 0x01;
      WriteBytes(f.dir / "changed.exe", change.apply(bytesChanged, security, middle));
      const Outcome refused = Launchpack(f.dir, "verify " + Quote(f.dir / "changed.exe"));
      EXPECT_EQ(refused.code, 1);
      EXPECT_NE(refused.err.find(changed), std::string::npos) << refused.err;
    }
  }
}

// option existed; inspect shows the setting as the launcher will use it.
TEST(Cli, SourceInIsWrittenOnlyWhenAskedAndInspectShowsIt) {
  Fixture f;
  ASSERT_EQ(Launchpack(f.dir, f.Build("--format zip --silent")).code, 0);
  const std::vector<uint8_t> plain = ReadBytes(f.out);
  const std::string plainText(plain.begin(), plain.end());
  // The header exactly as launchpack wrote it before the setting existed.
  const std::string todaysHeader =
      "<QB_ZCD>\r\n<Message/>\r\n<Title></Title>\r\n<Run>run.exe</Run>\r\n<Prog>0</Prog>\r\n"
      "<UsePW>0</UsePW>\r\n</QB_ZCD>\r\n";
  EXPECT_NE(plainText.find(todaysHeader), std::string::npos);
  EXPECT_EQ(plainText.find("<Source>"), std::string::npos);
  ASSERT_EQ(Launchpack(f.dir, f.Build("--format zip --silent --source-in arg")).code, 0);
  EXPECT_EQ(ReadBytes(f.out), plain) << "--source-in arg changed the package";

  Outcome text = Launchpack(f.dir, "inspect " + Quote(f.out));
  EXPECT_NE(text.out.find("\nSource          arg (not set: a last argument SFXSOURCE:<path>)\n"),
            std::string::npos)
      << text.out;
  Outcome json = Launchpack(f.dir, "inspect --json " + Quote(f.out));
  EXPECT_NE(json.out.find("\"source\": \"arg\", \"sourceSetting\": null, \"packer\": null}"),
            std::string::npos)
      << json.out;
  // Nor does it name the packer: only headers that differ from the old ones anyway do.
  EXPECT_NE(text.out.find("\nPacker          not recorded"), std::string::npos) << text.out;
  Outcome version = Launchpack(f.dir, "--version");
  ASSERT_EQ(version.code, 0);
  ASSERT_EQ(version.out.compare(0, 11, "launchpack "), 0) << version.out;
  const std::string packer = version.out.substr(0, version.out.find('\n'));

  struct Mode {
    const char* option;
    const char* shown;
  };
  const Mode modes[] = {
      {"env", "env (the variable LAUNCHPACK_SOURCE, no argument)"},
      {"both", "both (a last argument SFXSOURCE:<path> and the variable LAUNCHPACK_SOURCE)"},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.option);
    const std::string option = m.option;
    Outcome built = Launchpack(f.dir, f.Build("--format zip --silent --source-in " + option));
    ASSERT_EQ(built.code, 0) << built.err;
    const std::vector<uint8_t> bytes = ReadBytes(f.out);
    const std::string header =
        "<QB_ZCD>\r\n<Message/>\r\n<Title></Title>\r\n<Run>run.exe</Run>\r\n"
        "<Prog>0</Prog>\r\n<UsePW>0</UsePW>\r\n<Source>" +
        option + "</Source>\r\n<Packer>" + packer + "</Packer>\r\n</QB_ZCD>\r\n";
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(header), std::string::npos);
    text = Launchpack(f.dir, "inspect " + Quote(f.out));
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\nSource          " + std::string(m.shown) + "\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nPacker          " + packer + "\n"), std::string::npos) << text.out;
    json = Launchpack(f.dir, "inspect --json " + Quote(f.out));
    EXPECT_NE(json.out.find("\"source\": \"" + option + "\", \"sourceSetting\": \"" + option +
                            "\", \"packer\": \"" + packer + "\"}"),
              std::string::npos)
        << json.out;
    Outcome verify = Launchpack(f.dir, "verify " + Quote(f.out));
    EXPECT_EQ(verify.code, 0) << verify.err;
  }

  // A value the launcher does not know (a hand-edited header) is shown as what a run does: arg.
  std::vector<uint8_t> edited = ReadBytes(f.out);
  const std::string from = "<Source>both</Source>", to = "<Source>B\x01TH</Source>";
  auto at = std::search(edited.begin(), edited.end(), from.begin(), from.end());
  ASSERT_NE(at, edited.end());
  std::copy(to.begin(), to.end(), at);
  WriteBytes(f.out, edited);
  text = Launchpack(f.dir, "inspect " + Quote(f.out));
  EXPECT_NE(text.out.find("\nSource          arg (unknown value \"B\\x01TH\" read as arg: a last "
                          "argument SFXSOURCE:<path>)\n"),
            std::string::npos)
      << text.out;
  json = Launchpack(f.dir, "inspect --json " + Quote(f.out));
  EXPECT_NE(json.out.find("\"source\": \"arg\", \"sourceSetting\": \"B\\u0001TH\", "),
            std::string::npos)
      << json.out;
  EXPECT_EQ(Launchpack(f.dir, "verify " + Quote(f.out)).code, 0);

  Outcome help = Launchpack(f.dir, "build --help");
  EXPECT_NE(help.out.find("LAUNCHPACK_SOURCE"), std::string::npos) << help.out;
}

// Info-ZIP and Python, as controls, read the archive part of plain and encrypted packages.
TEST(Cli, OtherToolsReadThePackages) {
  if (!Have("unzip") || !Have("python3")) GTEST_SKIP() << "unzip or python3 missing";
  for (const char* mode : {"--format zip", "--encrypt"}) {
    Fixture f;
    ASSERT_EQ(Launchpack(f.dir, f.Build(mode)).code, 0);
    std::string password = PasswordOf(f.dir, f.out);
    EXPECT_EQ(password.empty(), std::string(mode) == "--format zip");
    std::string pw = password.empty() ? "" : " -P " + password;
    // unzip warns about the bytes before the archive (exit 1) but must find no error.
    Outcome whole = Shell(f.dir, "unzip -t" + pw + " " + Quote(f.out));
    EXPECT_LE(whole.code, 1) << whole.out << whole.err;
    EXPECT_NE(whole.out.find("No errors detected"), std::string::npos) << whole.out;
    // The archive cut out alone is a clean ZIP file.
    Outcome json = Launchpack(f.dir, "inspect --json " + Quote(f.out));
    size_t at = json.out.find("\"archiveOffset\": ");
    ASSERT_NE(at, std::string::npos) << json.out;
    long offset = std::atol(json.out.c_str() + at + 17);
    std::vector<uint8_t> all = ReadBytes(f.out);
    WriteBytes(f.dir / "cut.zip", std::vector<uint8_t>(all.begin() + offset, all.end()));
    Outcome cut = Shell(f.dir, "unzip -t" + pw + " " + Quote(f.dir / "cut.zip"));
    EXPECT_EQ(cut.code, 0) << cut.out << cut.err;

    std::string script =
        "import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "pw=sys.argv[2].encode() or None\n"
        "names=[i.filename for i in z.infolist()]\n"
        "assert 'sub/caf\\u00e9.txt' in names, names\n"
        "for i in z.infolist():\n"
        "  if not i.is_dir(): z.read(i, pwd=pw)\n"
        "print('ok', len(names))\n";
    WriteText(f.dir / "read.py", script);
    Outcome py = Shell(
        f.dir, "python3 " + Quote(f.dir / "read.py") + " " + Quote(f.out) + " " + Quote(password));
    EXPECT_EQ(py.code, 0) << py.out << py.err;
  }
}

TEST(Cli, TakesAZipMadeByAnotherTool) {
  if (!Have("zip")) GTEST_SKIP() << "zip missing";
  Fixture f;
  ASSERT_EQ(
      Shell(f.dir, "cd " + Quote(f.app) + " && zip -qr " + Quote(f.dir / "in.zip") + " .").code, 0);
  std::string base = "build --zip " + Quote(f.dir / "in.zip") + " --stub " + Quote(f.stub);
  Outcome ok = Launchpack(f.dir, base + " --run sub/text.txt -o " + Quote(f.out));
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(Launchpack(f.dir, "verify " + Quote(f.out)).code, 0);
  Outcome x = Launchpack(f.dir, "extract " + Quote(f.out) + " " + Quote(f.dir / "x"));
  EXPECT_EQ(x.code, 0) << x.err;
  EXPECT_EQ(Shell(f.dir, "diff -r " + Quote(f.app) + " " + Quote(f.dir / "x")).code, 0);

  Outcome missing = Launchpack(f.dir, base + " --run nothere.exe -o " + Quote(f.dir / "o2.exe"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("nothere.exe"), std::string::npos) << missing.err;
  Outcome encrypted =
      Launchpack(f.dir, base + " --run run.exe --encrypt -o " + Quote(f.dir / "o3.exe"));
  EXPECT_EQ(encrypted.code, 1);
  EXPECT_NE(encrypted.err.find("--zip"), std::string::npos) << encrypted.err;
  EXPECT_FALSE(fs::exists(f.dir / "o2.exe"));
  EXPECT_FALSE(fs::exists(f.dir / "o3.exe"));
}

struct BadInput {
  const char* what;
  std::string args;  // after "launchpack "; {app} {out} {stub} {bad} are replaced
  int code;
  std::string message;  // a piece of the one error line
};

std::string Fill(std::string text, const Fixture& f) {
  const std::pair<std::string, std::string> names[] = {{"{app}", Quote(f.app)},
                                                       {"{out}", Quote(f.out)},
                                                       {"{stub}", Quote(f.stub)},
                                                       {"{bad}", Quote(f.dir / "bad.bin")},
                                                       {"{pkg}", Quote(f.dir / "pkg.exe")}};
  for (auto& [key, value] : names)
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  return text;
}

TEST(Cli, BadInputsGiveOneClearErrorAndLeaveNothing) {
  std::vector<uint8_t> markerStub(150000, 0x90);
  const uint8_t marker[] = {0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B};
  std::copy(marker, marker + 6, markerStub.begin() + 120000);
  std::vector<BadInput> cases = {
      {"missing folder", "build {app}/nope --run run.exe -o {out} --stub {stub}", 1,
       "no such folder"},
      {"RUN missing", "build {app} --run other.exe -o {out} --stub {stub}", 1,
       "holds no file other.exe"},
      {"RUN outside the folder", "build {app} --run ../run.exe -o {out} --stub {stub}", 1,
       "inside the application folder"},
      {"RUN not UTF-8", "build {app} --run caf\xE9.exe -o {out} --stub {stub}", 1,
       "--run: must be valid UTF-8"},
      {"RUN with a control character", "build {app} --run 'a\x7F.exe' -o {out} --stub {stub}", 1,
       "must not hold control characters"},
      {"header too long",
       "build {app} --run run.exe -o {out} --stub {stub} --title " + std::string(1100, 'T'), 1,
       "1023"},
      {"stub with a marker in the window", "build {app} --run run.exe -o {out} --stub {bad}", 1,
       "marker at offset 120000"},
      {"missing stub", "build {app} --run run.exe -o {out} --stub {app}/none.exe", 1,
       "none.exe: cannot open the stub"},
      {"unwritable output folder", "build {app} --run run.exe -o {app}/none/x.exe --stub {stub}", 1,
       "cannot create the output file"},
      {"no subcommand", "", 2, ""},
      {"unknown option", "build {app} --run run.exe -o {out} --bogus", 2, "bogus"},
      {"level out of range", "build {app} --run run.exe -o {out} --stub {stub} --level 23", 2,
       "level"},
      {"--encrypt with --pid", "build {app} --run run.exe -o {out} --encrypt --pid X", 2,
       "excludes"},
      {"both a folder and --zip", "build {app} --zip {bad} --run run.exe -o {out}", 2, "either"},
      {"--source-in of another value", "build {app} --run run.exe -o {out} --source-in ENV", 2,
       "--source-in: ENV not in {env,arg,both}"},
      {"--source-in empty", "build {app} --run run.exe -o {out} --stub {stub} --source-in ''", 2,
       "--source-in"},
      {"--source-in without its value", "build {app} --run run.exe -o {out} --source-in", 2,
       "--source-in"},
      {"inspect a file that is no package", "inspect {stub}", 1, "no data segment"},
      {"inspect a truncated package", "inspect {pkg}", 1, "pkg.exe"},
      {"verify a truncated package", "verify {pkg}", 1, "pkg.exe"},
      {"verify a missing package", "verify {app}/none.exe", 1, "none.exe: cannot open"},
  };
  for (const BadInput& c : cases) {
    Fixture f;
    WriteBytes(f.dir / "bad.bin", markerStub);
    // A good package cut inside its archive (at zstd's fastest level: its contents do not matter
    // here, and the fixture's random bytes take seconds at the default's).
    ASSERT_EQ(Launchpack(f.dir, f.Build("--level 1")).code, 0);
    std::vector<uint8_t> whole = ReadBytes(f.out);
    fs::remove(f.out);
    WriteBytes(f.dir / "pkg.exe", std::vector<uint8_t>(whole.begin(), whole.end() - 1000));

    Outcome r = Launchpack(f.dir, Fill(c.args, f));
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    f.ExpectNoOutput();
  }
}

TEST(Cli, UnreadableFileStopsTheBuild) {
  Fixture f;
  // A link to nothing cannot be read by anyone, root included; a file without read permission
  // covers the ordinary case where it applies.
  ASSERT_EQ(symlink("/nonexistent/target", (f.app + "/sub/dangling").c_str()), 0);
  Outcome r = Launchpack(f.dir, f.Build(""));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("sub/dangling: cannot read"), std::string::npos) << r.err;
  f.ExpectNoOutput();
  if (geteuid() != 0) {
    fs::remove(f.app + "/sub/dangling");
    chmod((f.app + "/sub/text.txt").c_str(), 0);
    r = Launchpack(f.dir, f.Build(""));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("text.txt: cannot read"), std::string::npos) << r.err;
    f.ExpectNoOutput();
  }
}

TEST(Cli, EveryCommandHasHelp) {
  TempDir dir;
  for (const char* command : {"", "build ", "inspect ", "verify ", "extract "}) {
    Outcome r = Launchpack(dir, std::string(command) + "--help");
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << command;
  }
}

// Every output that would destroy an input or hang is refused with one line before anything is
// written, and the inputs stay as they were.
TEST(Cli, BuildNeverDestroysItsInputsNorHangs) {
  struct Case {
    const char* what;
    std::string args;  // after "launchpack "; {app} {out} {stub} {zip} {dir} are replaced
    int code;
    std::string message;
  };
  const std::string build = "build {app} --run run.exe --stub {stub} ";
  const std::vector<Case> cases = {
      {"-o the --run program", build + "-o {app}/run.exe", 1, "a file to be packed"},
      {"-o the stub", build + "-o {stub}", 1, "the stub"},
      {"-o the stub by another spelling", build + "-o {dir}/alias/stub.bin", 1, "the stub"},
      {"-o the --zip archive",
       "build --zip {zip} --run run.exe --stub {stub} -o {dir}/alias/in.zip", 1,
       "the --zip archive"},
      {"-o inside APPDIR", build + "-o {app}/sub/new.exe", 1, "inside the application folder"},
      {"-o inside APPDIR by another spelling", build + "-o {dir}/alias/app/new.exe", 1,
       "inside the application folder"},
      {"-o a FIFO", build + "-o {dir}/fifo", 1, "FIFO, socket or device"},
      {"-o a link to a device", build + "-o {dir}/null", 1, "names a link"},
      {"-o a folder", build + "-o {app}/sub", 1, "names a folder"},
      {"--stub a FIFO", "build {app} --run run.exe --stub {dir}/fifo -o {out}", 1,
       "--stub must name a regular file"},
      {"a FIFO in the folder", build + "-o {out}", 1, "sub/pipe: is neither a file nor a folder"},
      {"a link to /dev/zero in the folder", build + "-o {out}", 1,
       "sub/zero: is a link to neither a file nor a folder"},
      {"a file over 4 GiB", build + "-o {out}", 1,
       "huge.bin: is 4294967296 bytes; the launcher reads files of at most 4294967295"},
      {"--pid \"\"", build + "-o {out} --pid ''", 2, "--pid"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_EQ(symlink(f.dir.str().c_str(), (f.dir / "alias").c_str()), 0);
    ASSERT_EQ(mkfifo((f.dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", (f.dir / "null").c_str()), 0);
    ASSERT_EQ(Shell(f.dir, "cd " + Quote(f.app) + " && zip -qr ../in.zip .").code, 0);
    std::string what = c.what;
    if (what == "a FIFO in the folder") {
      ASSERT_EQ(mkfifo((f.app + "/sub/pipe").c_str(), 0600), 0);
    } else if (what == "a link to /dev/zero in the folder") {
      ASSERT_EQ(symlink("/dev/zero", (f.app + "/sub/zero").c_str()), 0);
    } else if (what == "a file over 4 GiB") {  // sparse: takes no room, and must never be read
      WriteText(f.app + "/huge.bin", "");
      ASSERT_EQ(truncate((f.app + "/huge.bin").c_str(), 4294967296LL), 0);
    }
    std::vector<uint8_t> run = ReadBytes(f.app + "/run.exe"), stub = ReadBytes(f.stub),
                         zip = ReadBytes(f.dir / "in.zip");
    std::string args = c.args;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{zip}", Quote(f.dir / "in.zip")},
                              {"{dir}", Quote(f.dir.str())}})
      for (size_t at; (at = args.find(key)) != std::string::npos;)
        args.replace(at, key.size(), value);
    // A build that blocked on a FIFO would hang the test: a time limit turns it into a failure.
    Outcome r = Shell(f.dir, "timeout 60 " + Quote(LP_LAUNCHPACK) + " " + Fill(args, f));
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(ReadBytes(f.app + "/run.exe"), run) << c.what;
    EXPECT_EQ(ReadBytes(f.stub), stub) << c.what;
    EXPECT_EQ(ReadBytes(f.dir / "in.zip"), zip) << c.what;
    struct stat st {};
    EXPECT_TRUE(stat((f.dir / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.what;
    EXPECT_TRUE(lstat((f.dir / "null").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << c.what;
    EXPECT_FALSE(fs::exists(f.out)) << c.what;
    for (auto& e : fs::recursive_directory_iterator(f.dir.path()))
      EXPECT_NE(e.path().extension(), ".part") << c.what << ": left behind " << e.path();
  }
}

// Starts `launchpack build` of the fixture's folder to its output, compressing slowly (a ZIP
// package at deflate's level 9, one thread), with more arguments; its process id.
pid_t StartSlowBuild(const Fixture& f, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {LP_LAUNCHPACK, "build",   f.app,    "--run",     "run.exe",
                                   "-o",          f.out,     "--stub", f.stub,      "--format",
                                   "zip",         "--level", "9",      "--threads", "1"};
  args.insert(args.end(), more.begin(), more.end());
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(LP_LAUNCHPACK, argv.data());
    _exit(127);
  }
  return child;
}

// Waits until one of `paths` is a file of over 200000 bytes (the stub and some of the archive
// written) other than the file `other`; its inode then, 0 when none got there.
ino_t WaitForGrowth(const std::vector<std::string>& paths, ino_t other = 0) {
  struct stat st {};
  for (int i = 0; i < 60000; ++i) {
    for (const std::string& path : paths)
      if (stat(path.c_str(), &st) == 0 && st.st_size > 200000 && st.st_ino != other)
        return st.st_ino;
    usleep(1000);
  }
  return 0;
}

const char kLeftOver[] = "left by a build killed with SIGKILL";

// Ctrl-C or SIGTERM in the middle of a build leaves neither the package nor its temporary file;
// a temporary file left by a build killed outright is another build's, never touched: a build
// writes one of its own beside it.
TEST(Cli, InterruptedBuildLeavesNoTemporaryFile) {
  Fixture f;
  // Enough to compress for seconds on one thread at level 9.
  WriteBytes(f.app + "/big.txt", Bytes(48 << 20, 9, true));
  for (bool leftOver : {false, true}) {
    if (leftOver) WriteText(f.out + ".part", kLeftOver);
    const std::string part = leftOver ? f.out + ".2.part" : f.out + ".part";
    for (int signal : {SIGINT, SIGTERM}) {
      pid_t child = StartSlowBuild(f);
      ASSERT_GE(child, 0);
      EXPECT_NE(WaitForGrowth({part}), 0u) << "the build never got going";
      kill(child, signal);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_FALSE(fs::exists(part)) << "signal " << signal;
      EXPECT_FALSE(fs::exists(f.out)) << "signal " << signal;
      if (leftOver) {
        EXPECT_EQ(ReadText(f.out + ".part"), kLeftOver);
      }
    }
  }
  fs::remove(f.app + "/big.txt");
  Outcome r = Launchpack(f.dir, f.Build(""));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadText(f.out + ".part"), kLeftOver);
  for (auto& e : fs::directory_iterator(f.dir.path()))
    EXPECT_TRUE(e.path().extension() != ".part" || e.path() == f.out + ".part") << e.path();
  EXPECT_EQ(Launchpack(f.dir, "verify " + Quote(f.out)).code, 0);
}

// Two builds to one output each write a file of their own: one stopped half-way never becomes
// the other's package, and the one that ends says 0 for a whole package.
TEST(Cli, TwoBuildsToOneOutputKeepToTheirOwnFiles) {
  Fixture f;
  WriteBytes(f.app + "/big.txt", Bytes(24 << 20, 9, true));
  pid_t first = StartSlowBuild(f, {"--title", "First"});
  ASSERT_GE(first, 0);
  const ino_t firstFile = WaitForGrowth({f.out + ".part"});
  EXPECT_NE(firstFile, 0u) << "the first build never got going";
  pid_t second = StartSlowBuild(f, {"--title", "Second"});
  ASSERT_GE(second, 0);
  // Whatever name the second one writes under, once it has written as much.
  EXPECT_NE(WaitForGrowth({f.out + ".part", f.out + ".2.part"}, firstFile), 0u)
      << "the second build never got going";
  kill(second, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Outcome verify = Launchpack(f.dir, "verify " + Quote(f.out));
  EXPECT_EQ(verify.code, 0) << verify.err;
  Outcome inspect = Launchpack(f.dir, "inspect " + Quote(f.out));
  EXPECT_NE(inspect.out.find("First"), std::string::npos) << inspect.out;
  // The second build's file stays as it was left, the first build's is gone.
  EXPECT_FALSE(fs::exists(f.out + ".part"));
  EXPECT_TRUE(fs::exists(f.out + ".2.part"));
}

// An -o that names no file is a usage error, found before anything is read or written: files
// of the names a temporary file would have had stay.
TEST(Cli, OutputThatNamesNoFileIsAUsageError) {
  const char* outputs[] = {"''", "sub/", ".", "..", "sub/..", "sub/.", "/"};
  for (const char* output : outputs) {
    Fixture f;
    fs::create_directories(f.dir / "sub");
    const std::vector<std::string> mine = {".part",     "..part",     "...part",
                                           "sub/.part", "sub/..part", "sub/...part"};
    for (const std::string& name : mine) WriteText(f.dir / name, "mine");
    Outcome r =
        Shell(f.dir, "cd " + Quote(f.dir.str()) + " && " + Quote(LP_LAUNCHPACK) + " build " +
                         Quote(f.app) + " --run run.exe --stub " + Quote(f.stub) + " -o " + output);
    EXPECT_EQ(r.code, 2) << output << ": " << r.err;
    EXPECT_NE(r.err.find("-o"), std::string::npos) << output << ": " << r.err;
    for (const std::string& name : mine) EXPECT_EQ(ReadText(f.dir / name), "mine") << output;
    for (auto& e : fs::directory_iterator(f.dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "app" || name == "stub.bin" || name == "stdout.txt" ||
                  name == "stderr.txt" || name == "sub" || name.find(".part") != std::string::npos)
          << output << ": left behind: " << name;
    }
  }
}

// extract writes nothing through a link already in the target folder.
TEST(Cli, ExtractFollowsNoLink) {
  struct Case {
    const char* what;
    std::string link;    // planted in the target folder (relative), or "" for the target itself
    std::string points;  // where it leads, below the test folder
    std::string message;
  };
  const Case cases[] = {
      {"the target is a link", "", "elsewhere", "is a link"},
      {"a file is a link", "run.exe", "elsewhere/victim.txt", "run.exe"},
      {"a folder is a link", "sub", "elsewhere", "sub"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_EQ(Launchpack(f.dir, f.Build("--level 1")).code, 0);  // zstd's fastest level
    fs::create_directories(f.dir / "elsewhere");
    WriteText(f.dir / "elsewhere/victim.txt", "keep me");
    std::string target = f.dir / "x";
    if (c.link.empty()) {
      ASSERT_EQ(symlink((f.dir / c.points).c_str(), target.c_str()), 0);
    } else {
      fs::create_directories(target);
      ASSERT_EQ(symlink((f.dir / c.points).c_str(), (target + "/" + c.link).c_str()), 0);
    }
    Outcome r = Launchpack(f.dir, "extract " + Quote(f.out) + " " + Quote(target));
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(ReadText(f.dir / "elsewhere/victim.txt"), "keep me") << c.what;
    std::vector<std::string> there;
    for (auto& e : fs::directory_iterator(f.dir / "elsewhere")) there.push_back(e.path().string());
    EXPECT_EQ(there.size(), 1u) << c.what << ": files were written through the link";
  }
}

}  // namespace
