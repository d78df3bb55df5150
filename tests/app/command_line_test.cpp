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
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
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
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(QuoteArgument, OrdinaryArgumentsKeepTheQuotedForm) {
  EXPECT_EQ(BuildArgumentText({"launcher.exe", "a", "two words", "/S"}),
            "\"a\" \"two words\" \"/S\" ");
  EXPECT_EQ(BuildArgumentText({"launcher.exe"}), "");
  EXPECT_EQ(SfxSourceArgument("C:\\dl\\setup.exe"), "\"SFXSOURCE:C:\\dl\\setup.exe\"");
  EXPECT_EQ(BuildCommandLine("C:\\t\\x.exe", "\"a\" "), "\"C:\\t\\x.exe\" \"a\" ");
  EXPECT_EQ(BuildCommandLine("C:\\t\\x.exe", ""), "C:\\t\\x.exe");
}

TEST(QuoteArgument, EveryArgumentComesBackExactly) {
  const std::vector<std::string> arguments = {
      "launcher.exe", "/T:C:\\Work\\",       "say \"hi\"", "\"",   "\\", "\\\\", "a\\\"b", "",
      "tab\there",    "C:\\Program Files\\", "end\\\\\"",  "x y\\"};
  const std::string line = BuildCommandLine(
      "C:\\t\\p.exe", BuildArgumentText(arguments) + SfxSourceArgument("C:\\l.exe"));
  std::vector<std::string> expected(arguments.begin() + 1, arguments.end());
  expected.insert(expected.begin(), "C:\\t\\p.exe");
  expected.push_back("SFXSOURCE:C:\\l.exe");
  EXPECT_EQ(SplitLikeTheRuntime(line), expected);
}

}  // namespace
