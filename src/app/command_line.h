// The command line and the environment the launcher gives the program it starts.
#pragma once

#include <string>
#include <vector>

#include "package/launch_settings.h"

// One argument quoted so that the C runtime's and CommandLineToArgvW's splitting give it back
// unchanged: always inside double quotes, backslashes that precede a quote (an embedded one or
// the closing one) doubled, embedded quotes escaped.
std::string QuoteArgument(const std::string& argument);

// The launcher's arguments 1 to n for the started program: each quoted and followed by a space.
std::string BuildArgumentText(const std::vector<std::string>& arguments);

// The last item, naming the launcher file.
std::string SfxSourceArgument(const std::string& modulePath);

// The argument text for the started program: the launcher's arguments 1 to n, each quoted, then
// SfxSourceArgument(modulePath) unless `source` passes the path in the environment alone. For
// kArgument (and kBoth) this is BuildArgumentText + SfxSourceArgument, the launcher's text from
// before the Source setting; for kEnvironment the quoted arguments alone, separated by single
// spaces, with nothing after the last.
std::string ProgramArguments(const std::vector<std::string>& arguments,
                             const std::string& modulePath, SourceIn source);

// "\"program\" arguments", or "\"program\"" when there are no arguments: the program is always
// quoted, so a folder with a space in its path is never read as a shorter program name.
std::string BuildCommandLine(const std::string& program, const std::string& arguments);

// An environment block (NAME=VALUE strings each ended by a zero, then one more zero; null or a
// lone zero for an empty one) with NAME=VALUE for `name` put in: every entry whose name equals
// `name` in any ASCII case is dropped, and the new entry goes where the block's case-blind
// alphabetical order puts it. Entries without a name of their own ("=C:=C:\\work") stay as they
// are. The result ends in its two zeros.
std::wstring EnvironmentWith(const wchar_t* block, const std::wstring& name,
                             const std::wstring& value);
