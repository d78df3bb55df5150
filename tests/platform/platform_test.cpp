#include <gtest/gtest.h>

#include <cstring>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "support/test_support.h"

using testing_support::TempDir;

namespace {

TEST(File, WritesReadsAndReadsAtOffsets) {
  TempDir dir;
  const std::string path = dir / "data.bin";
  {
    platform::File out;
    ASSERT_TRUE(out.Create(path));
    out.Write("0123456789", 10);
  }
  platform::File in;
  ASSERT_TRUE(in.OpenRead(path));
  EXPECT_EQ(in.Size(), 10u);
  char buffer[16] = {};
  EXPECT_EQ(in.ReadAt(7, buffer, 8), 3u) << "short read at the end";
  EXPECT_STREQ(buffer, "789");
  in.Seek(2);
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(in.Read(buffer, 3), 3u);
  EXPECT_STREQ(buffer, "234");
}

TEST(File, FailuresCarryTheSystemErrorCode) {
  TempDir dir;
  platform::File missing;
  EXPECT_FALSE(missing.OpenRead(dir / "nothing-here"));
  EXPECT_NE(missing.Error(), 0u);
  EXPECT_FALSE(platform::SystemErrorMessage(missing.Error()).empty());

  platform::File again;
  ASSERT_TRUE(again.CreateNew(dir / "once"));
  platform::File twice;
  EXPECT_FALSE(twice.CreateNew(dir / "once"));
  EXPECT_TRUE(platform::IsAlreadyExistsError(twice.Error()));

  CFileException e(missing.Error(), "x.bin");
  EXPECT_NE(e.GetErrorMessage().find("x.bin"), std::string::npos);
}

TEST(Folders, ChainsAreCreatedAndRemoved) {
  TempDir dir;
  const std::string deep = dir.str() + platform::kPathSeparator + "a" + platform::kPathSeparator +
                           "b" + platform::kPathSeparator + "c";
  EXPECT_TRUE(platform::CreateFolderChain(deep));
  EXPECT_TRUE(platform::IsFolder(deep));
  EXPECT_TRUE(platform::CreateFolderChain(deep)) << "an existing folder is fine";
  EXPECT_FALSE(platform::CreateFolder(deep));
  EXPECT_TRUE(platform::IsAlreadyExistsError(platform::LastError()));
  EXPECT_TRUE(platform::RemoveFolder(deep));
  EXPECT_FALSE(platform::PathExists(deep));
}

TEST(Files, DosTimeIsReadAsLocalTimeAndReadOnlyIsKept) {
  TempDir dir;
  const std::string path = dir / "stamp.txt";
  testing_support::WriteText(path, "x");
  // 2001-02-03 04:05:06 local time.
  const uint16_t date = static_cast<uint16_t>(((2001 - 1980) << 9) | (2 << 5) | 3);
  const uint16_t time = static_cast<uint16_t>((4 << 11) | (5 << 5) | (6 / 2));
  ASSERT_TRUE(platform::SetDosTime(path, date, time));
  std::tm local{};
  local.tm_year = 101;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 6;
  local.tm_isdst = -1;
  const auto expected = static_cast<int64_t>(std::mktime(&local));
  EXPECT_EQ(platform::GetModifiedTime(path), expected);

  // The same through the handle a file was just written with; closing it keeps the time.
  const std::string written = dir / "written.txt";
  {
    platform::File out;
    ASSERT_TRUE(out.Create(written));
    out.Write("0123456789", 10);
    ASSERT_TRUE(out.SetDosTime(date, time));
  }
  EXPECT_EQ(platform::GetModifiedTime(written), expected);

  ASSERT_TRUE(platform::SetAttributes(path, platform::kAttrReadOnly));
  EXPECT_TRUE(platform::GetAttributes(path) & platform::kAttrReadOnly);
  ASSERT_TRUE(platform::SetAttributes(path, platform::kAttrNormal));
  EXPECT_FALSE(platform::GetAttributes(path) & platform::kAttrReadOnly);
}

// The verbatim form is taken as it is, "." and ".." included: only a plainly full path gets it,
// and on POSIX nothing changes.
TEST(Files, VerbatimPathsAreMadeOfPlainlyFullPathsOnly) {
  struct Case {
    const char* path;
    const char* windows;
  };
  const Case cases[] = {
      {"C:\\dir\\con.exe", "\\\\?\\C:\\dir\\con.exe"},
      {"z:\\nul.txt", "\\\\?\\z:\\nul.txt"},
      {"\\\\server\\share\\aux.exe", "\\\\?\\UNC\\server\\share\\aux.exe"},
      {"\\\\?\\C:\\dir\\con.exe", "\\\\?\\C:\\dir\\con.exe"},
      {"\\\\.\\CON", "\\\\.\\CON"},
      {"con.exe", "con.exe"},
      {"C:dir\\con.exe", "C:dir\\con.exe"},
      {"C:\\dir\\..\\con.exe", "C:\\dir\\..\\con.exe"},
      {"C:\\dir\\.\\con.exe", "C:\\dir\\.\\con.exe"},
      {"C:\\dir\\\\con.exe", "C:\\dir\\\\con.exe"},
      {"C:\\dir/con.exe", "C:\\dir/con.exe"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\dir\\...\\con.exe", "\\\\?\\C:\\dir\\...\\con.exe"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(platform::VerbatimPath(c.path), c.windows) << c.path;
#else
    EXPECT_EQ(platform::VerbatimPath(c.path), c.path);
#endif
  }
}

TEST(CodePages, UpperCasingTouchesAsciiLettersOnly) {
  EXPECT_EQ(platform::UpperCase("/t:c:\\work"), "/T:C:\\WORK");
  // "/s" after a character whose bytes a DBCS code page would read as lead and trail: in UTF-8 no
  // byte of a character is an ASCII letter, so only the real "/s" changes.
  EXPECT_EQ(platform::UpperCase("\xE6\x97\xA5/s\xC3\xA9"), "\xE6\x97\xA5/S\xC3\xA9");
}

// Windows-1252 is the ANSI code page under Wine with a Western locale; on POSIX the 8-bit text is
// UTF-8. Either way an OEM name lands where it always did, now spelt in UTF-8.
TEST(CodePages, TextFromOtherCodePagesBecomesUtf8) {
  EXPECT_EQ(platform::OemToUtf8("\x81"
                                "ber.txt"),
            "\xC3\xBC"
            "ber.txt");
  struct Case {
    std::string text, expected, what;
  };
  const bool ansiIs1252 = platform::kPathSeparator == '\\';
  const Case cases[] = {
      {"plain", "plain", "ASCII"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", "valid UTF-8 stays"},
      {"caf\xE9", ansiIs1252 ? "caf\xC3\xA9" : "caf\xE9", "ANSI where UTF-8 is invalid"},
      {"\xC0\xAF", ansiIs1252 ? "\xC3\x80\xC2\xAF" : "\xC0\xAF", "an overlong form is not UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::TextToUtf8(c.text), c.expected) << c.what;
}

}  // namespace
