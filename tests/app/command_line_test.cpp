/*
 * Checks the argument quoting against a reference splitter that follows the Microsoft C runtime's
 * parsing rules: a line is built with BuildArgumentText, SfxSourceArgument or ProgramArguments
 * plus BuildCommandLine, split back, and compared with the arguments it came from.
 * ProgramArguments is also checked for each Source mode, and EnvironmentWith against environment
 * blocks that the Block and Entries helpers build and read back.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

// Splits a command line the way the Microsoft C runtime does (the rules the quoting must undo).
std::vector<std::string> SplitLikeTheRuntime(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // A space or tab ends the argument only outside quotes.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Backslashes count only before a quote: an even run gives half as many and the quote
        // toggles quoting, an odd run gives half (rounded down) and a literal quote; three
        // backslashes then a quote give one backslash and a quote.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Backslashes not followed by a quote are kept as they are.
        arg.append(slashes, '\\');
        // The backslash run may have reached the end or a blank outside quotes; then only the
        // backslashes are added.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Pushed even when empty, so a quoted empty argument comes back as an empty string.
    out.push_back(arg);
  }
  return out;
}

TEST(QuoteArgument, OrdinaryArgumentsKeepTheQuotedForm) {
  // The first element, the launcher itself, is dropped; every other argument is quoted and
  // followed by one space.
  EXPECT_EQ(BuildArgumentText({"launcher.exe", "a", "two words", "/S"}),
            "\"a\" \"two words\" \"/S\" ");
  EXPECT_EQ(BuildArgumentText({"launcher.exe"}), "");
  EXPECT_EQ(SfxSourceArgument("C:\\dl\\setup.exe"), "\"SFXSOURCE:C:\\dl\\setup.exe\"");
  // The quoted program, one space, then the argument text as given.
  EXPECT_EQ(BuildCommandLine("C:\\t\\x.exe", "\"a\" "), "\"C:\\t\\x.exe\" \"a\" ");
  // Without arguments the program is still quoted: "C:\Program Files" is never read as
  // "C:\Program".
  EXPECT_EQ(BuildCommandLine("C:\\t\\x.exe", ""), "\"C:\\t\\x.exe\"");
  EXPECT_EQ(SplitLikeTheRuntime(BuildCommandLine("C:\\My Apps\\x.exe", "")),
            std::vector<std::string>{"C:\\My Apps\\x.exe"});
}

// What follows the program for each Source mode: arg is the launcher's text from before the
// setting existed, byte for byte; env leaves the arguments exactly as the launcher got them.
TEST(ProgramArguments, EachSourceMode) {
  const std::string path = "C:\\dl\\setup.exe";
  struct Case {
    std::vector<std::string> launcher;  // the launcher's own argv
    SourceIn mode;
    // The exact text ProgramArguments must return for that row.
    std::string text;
  };
  // The kBoth rows give the same text as kArgument; in the last row an empty launcher argument
  // survives as a pair of quotes.
  const Case cases[] = {
      {{"setup.exe"}, SourceIn::kArgument, "\"SFXSOURCE:C:\\dl\\setup.exe\""},
      {{"setup.exe", "a b", "/S"},
       SourceIn::kArgument,
       "\"a b\" \"/S\" \"SFXSOURCE:C:\\dl\\setup.exe\""},
      {{"setup.exe"}, SourceIn::kBoth, "\"SFXSOURCE:C:\\dl\\setup.exe\""},
      {{"setup.exe", "x"}, SourceIn::kBoth, "\"x\" \"SFXSOURCE:C:\\dl\\setup.exe\""},
      {{"setup.exe"}, SourceIn::kEnvironment, ""},
      {{"setup.exe", "a b", "/S"}, SourceIn::kEnvironment, "\"a b\" \"/S\""},
      {{"setup.exe", ""}, SourceIn::kEnvironment, "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = ProgramArguments(c.launcher, path, c.mode);
    EXPECT_EQ(text, c.text);
    if (c.mode == SourceIn::kArgument) {
      // In argument mode the text is exactly the older quoted arguments followed by the source
      // argument.
      EXPECT_EQ(text, BuildArgumentText(c.launcher) + SfxSourceArgument(path));
    }
    std::vector<std::string> expected(c.launcher.begin(), c.launcher.end());
    // BuildCommandLine puts the program first, so the launcher's own path is replaced by the
    // program's.
    expected.front() = "C:\\Temp dir\\p.exe";
    // Every mode but kEnvironment ends with the source argument.
    if (c.mode != SourceIn::kEnvironment) expected.push_back("SFXSOURCE:" + path);
    EXPECT_EQ(SplitLikeTheRuntime(BuildCommandLine("C:\\Temp dir\\p.exe", text)), expected);
  }
}

// An environment block as a list of its entries, checking that it ends in two zeros.
std::vector<std::wstring> Entries(const std::wstring& block) {
  std::vector<std::wstring> entries;
  EXPECT_GE(block.size(), 2u);
  EXPECT_EQ(block.back(), L'\0');
  size_t at = 0;
  // Stops at the first empty entry, which is where the block's final zero sits.
  while (at < block.size() && block[at] != L'\0') {
    const size_t end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(at, block.size() - 1) << "entries after the end of the block";
  return entries;
}

// Each entry ends in a zero and one more zero ends the block, so no entries give a single zero.
std::wstring Block(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const std::wstring& e : entries) block += e + L'\0';
  return block + L'\0';
}

TEST(EnvironmentWith, ReplacesTheVariableInAnyCaseAndKeepsEverythingElse) {
  struct Case {
    const char* what;
    std::vector<std::wstring> before;
    std::vector<std::wstring> after;
  };
  // The entry EnvironmentWith must put in the block in every row.
  const std::wstring ours = L"LAUNCHPACK_SOURCE=C:\\dl\\new.exe";
  // The rows show the entry going in its sorted place and replacing every entry of that name in
  // any case or with any value, while names that only share a prefix and values that contain the
  // name stay.
  const Case cases[] = {
      {"empty block", {}, {ours}},
      {"added in its sorted place",
       {L"=C:=C:\\work", L"ALLUSERSPROFILE=C:\\ProgramData", L"Path=C:\\bin", L"TEMP=C:\\t"},
       {L"=C:=C:\\work", L"ALLUSERSPROFILE=C:\\ProgramData", ours, L"Path=C:\\bin", L"TEMP=C:\\t"}},
      {"last when every name sorts before it", {L"A=1", L"B=2"}, {L"A=1", L"B=2", ours}},
      {"first when every name sorts after it",
       {L"Path=x", L"windir=y"},
       {ours, L"Path=x", L"windir=y"}},
      {"one already there is replaced, not doubled",
       {L"A=1", L"LAUNCHPACK_SOURCE=C:\\old.exe", L"Z=2"},
       {L"A=1", ours, L"Z=2"}},
      {"in another case too", {L"launchpack_Source=old", L"Path=x"}, {ours, L"Path=x"}},
      {"every one of them",
       {L"LAUNCHPACK_SOURCE=1", L"launchpack_source=2", L"X=3"},
       {ours, L"X=3"}},
      {"an empty value is still the variable", {L"LAUNCHPACK_SOURCE=", L"X=3"}, {ours, L"X=3"}},
      {"longer or shorter names are others",
       {L"LAUNCHPACK_SOURC=b", L"LAUNCHPACK_SOURCE2=a", L"LAUNCHPACK_SOURCE_X=c"},
       {L"LAUNCHPACK_SOURC=b", ours, L"LAUNCHPACK_SOURCE2=a", L"LAUNCHPACK_SOURCE_X=c"}},
      {"a value that names it is left alone",
       {L"X=LAUNCHPACK_SOURCE=1"},
       {ours, L"X=LAUNCHPACK_SOURCE=1"}},
      {"values beyond ASCII pass unchanged",
       {L"A=caf\u00e9 \u4e2d\u6587", L"Z=\U0001F600"},
       {L"A=caf\u00e9 \u4e2d\u6587", ours, L"Z=\U0001F600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring before = Block(c.before);
    EXPECT_EQ(Entries(EnvironmentWith(before.c_str(), L"LAUNCHPACK_SOURCE", L"C:\\dl\\new.exe")),
              c.after);
  }
  // A null block is taken as an empty one, leaving just the new entry.
  EXPECT_EQ(Entries(EnvironmentWith(nullptr, L"N", L"v")), std::vector<std::wstring>{L"N=v"});
}

TEST(QuoteArgument, EveryArgumentComesBackExactly) {
  // Hard cases for the quoting: trailing backslashes, embedded quotes, a lone quote or backslash,
  // an empty argument and a tab.
  const std::vector<std::string> arguments = {
      "launcher.exe", "/T:C:\\Work\\",       "say \"hi\"", "\"",   "\\", "\\\\", "a\\\"b", "",
      "tab\there",    "C:\\Program Files\\", "end\\\\\"",  "x y\\"};
  const std::string line = BuildCommandLine(
      "C:\\t\\p.exe", BuildArgumentText(arguments) + SfxSourceArgument("C:\\l.exe"));
  // The launcher's own first argument is not passed on; the program path takes its place and the
  // source argument comes last.
  std::vector<std::string> expected(arguments.begin() + 1, arguments.end());
  expected.insert(expected.begin(), "C:\\t\\p.exe");
  expected.push_back("SFXSOURCE:C:\\l.exe");
  EXPECT_EQ(SplitLikeTheRuntime(line), expected);
}

}  // namespace
