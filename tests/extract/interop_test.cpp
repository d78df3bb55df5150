// Archives made by other tools (Info-ZIP zip, Python's zipfile, 7-Zip) extract byte for byte,
// with their times and read-only attributes. Needs the tools; skips a case whose tool is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "support/test_support.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// Path under the source folder, with forward slashes for subfolders; the same relative path is
// looked up again under the extraction folder.
struct SourceFile {
  std::string name;
  std::vector<uint8_t> data;
  // When set, the file is chmodded to 0444 once written, and after extraction its owner write bit
  // must be clear.
  bool readOnly;
};

// An even number of seconds: DOS times have a resolution of two.
std::time_t FixedTime(int day) {
  // mktime reads these fields as local time, matching the local DOS times the tools store and the
  // extractor restores; tm_isdst of -1 lets mktime decide daylight saving itself.
  std::tm local{};
  local.tm_year = 123;
  local.tm_mon = 4;
  local.tm_mday = day;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 10;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::vector<SourceFile> MakeSource(const fs::path& root) {
  // A fixed seed gives the same incompressible noise on every run, so the expected bytes never
  // change.
  std::mt19937 random(42);
  std::vector<uint8_t> noise(150000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  // Covers large text, incompressible noise, an empty file, nested folders, a read-only file, a
  // file of exactly 65536 bytes and a non-ASCII UTF-8 name.
  std::vector<SourceFile> files = {
      {"text.txt", zip_test::Pattern(300000), false},
      {"noise.bin", noise, false},
      {"empty.dat", {}, false},
      {"sub/deeper/nested.txt", zip_test::Pattern(70000, 4), false},
      {"sub/readonly.txt", zip_test::Bytes("do not touch\n"), true},
      {"exact.bin", zip_test::Pattern(65536, 6), false},
      {"caf\xC3\xA9.txt", zip_test::Bytes("accent\n"), false},
  };
  // Each file gets its own day, 1 for the first and so on, so times swapped between entries fail
  // the check, which restarts at 1 and walks the same order.
  int day = 1;
  for (const SourceFile& f : files) {
    const fs::path path = root / f.name;
    fs::create_directories(path.parent_path());
    testing_support::WriteBytes(path.string(), f.data);
    const std::time_t when = FixedTime(day++);
    utimbuf times{when, when};
    utime(path.c_str(), &times);
    // Made read-only only after its bytes and times are written.
    if (f.readOnly) chmod(path.c_str(), 0444);
  }
  return files;
}

bool Have(const char* tool) {
  // The shell's command -v exits 0 only when the tool is found; its output is discarded.
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Tool {
  const char* what;
  const char* needs;
  const char* command;  // run in the source folder; %s is the archive path
  // nullptr for an unencrypted archive; otherwise it is handed to ExtractAll and every non-folder
  // entry must be encrypted.
  const char* password;
  // When set, at least one entry must carry flag bit 3, the data descriptor.
  bool expectDescriptor;
};

TEST(Interop, ArchivesOfOtherToolsExtractExactly) {
  // The streamed case writes to stdout through a pipe, where zip cannot seek back to fill in
  // headers, so it must use data descriptors; the Python case stores .bin files and deflates the
  // rest, mixing methods in one archive.
  const std::vector<Tool> tools = {
      {"Info-ZIP zip", "zip", "zip -q -r -X '%s' .", nullptr, false},
      {"Info-ZIP zip, stored", "zip", "zip -q -r -0 '%s' .", nullptr, false},
      {"Info-ZIP zip -P, streamed", "zip", "zip -q -r -P s3cret - . | cat > '%s'", "s3cret", true},
      {"Info-ZIP zip -P", "zip", "zip -q -r -P s3cret '%s' .", "s3cret", false},
      {"Python zipfile", "python3",
       "python3 -c \"import os,sys,zipfile\n"
       "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
       " for d,_,fs in sorted(os.walk('.')):\n"
       "  for f in sorted(fs):\n"
       "   p=os.path.join(d,f)[2:]\n"
       "   z.write(p,p,zipfile.ZIP_STORED if f.endswith('.bin') else zipfile.ZIP_DEFLATED)\" '%s'",
       nullptr, false},
      {"7-Zip", "7z", "7z a -tzip -bd '%s' . >/dev/null", nullptr, false},
      {"7-Zip ZipCrypto", "7z", "7z a -tzip -bd -mem=ZipCrypto -pPW '%s' . >/dev/null", "PW",
       false},
  };
  TempDir work;
  const fs::path source = work.path() / "source";
  fs::create_directory(source);
  const std::vector<SourceFile> files = MakeSource(source);

  for (const Tool& tool : tools) {
    if (!Have(tool.needs)) {
      std::printf("skipped %s: %s is not installed\n", tool.what, tool.needs);
      continue;
    }
    const std::string archive = (work.path() / "archive.zip").string();
    // zip adds to an archive that already exists, so the previous tool's archive is removed first.
    fs::remove(archive);
    char command[1024];
    // The tool's command is the format string; each holds exactly one %s, for the archive path.
    std::snprintf(command, sizeof command, tool.command, archive.c_str());
    // Run from inside the source folder so entry names are relative, such as sub/readonly.txt.
    ASSERT_EQ(std::system(("cd '" + source.string() + "' && " + command).c_str()), 0) << tool.what;

    // Both decoding paths: whole entries through libdeflate, and zlib's stream for all.
    for (const uint64_t budget : {zip_internal::WholeEntryBudget(), uint64_t{0}}) {
      SCOPED_TRACE(budget == 0 ? "streamed" : "decoded whole");
      ZipReader reader;
      reader.SetWholeEntryBudget(budget);
      reader.OpenArchive(archive);
      bool sawDescriptor = false;
      ZipEntryInfo info;
      for (uint16_t i = 0; i < reader.GetEntryCount(); ++i) {
        reader.GetEntryInfo(info, i);
        // Bit 3 of the general purpose flag marks a CRC and sizes written after the data.
        if (info.m_uFlag & 8) sawDescriptor = true;
        if (tool.password) {
          // Folder entries hold no data and are allowed to be unencrypted.
          EXPECT_TRUE(info.IsFolderEntry() || info.IsEncrypted()) << tool.what;
        }
      }
      if (tool.expectDescriptor) {
        EXPECT_TRUE(sawDescriptor) << tool.what << ": not streamed";
      }

      const fs::path out = work.path() / "out";
      fs::remove_all(out);
      fs::create_directory(out);
      ExtractAll(reader, info, out.string(), tool.password ? 1 : 0,
                 tool.password ? tool.password : "", nullptr, nullptr, nullptr);

      // Restarts at 1 in MakeSource's order, so FixedTime gives each file the time it was written
      // with.
      int day = 1;
      for (const SourceFile& f : files) {
        const fs::path path = out / f.name;
        const std::time_t when = FixedTime(day++);
        ASSERT_TRUE(fs::exists(path)) << tool.what << ": " << f.name;
        EXPECT_EQ(testing_support::ReadBytes(path.string()), f.data) << tool.what << ": " << f.name;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Exact equality holds because every source time has even seconds, which DOS times keep.
        EXPECT_EQ(st.st_mtime, when) << tool.what << ": " << f.name;
        EXPECT_EQ((st.st_mode & 0200) == 0, f.readOnly) << tool.what << ": " << f.name;
      }
      // Nothing beyond the source's files and folders.
      size_t count = 0;
      // Only regular files count, so folder entries the tools add are ignored, but any extra file
      // fails the check.
      for (auto it = fs::recursive_directory_iterator(out);
           it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) ++count;
      EXPECT_EQ(count, files.size()) << tool.what;
      // Gives the extracted read-only file its owner write bit back before the next pass removes
      // the output folder.
      fs::permissions(out / "sub" / "readonly.txt", fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

}  // namespace
