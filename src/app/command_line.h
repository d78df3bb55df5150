// The command line the launcher gives the program it starts.
#pragma once

#include <string>
#include <vector>

// One argument quoted so that the C runtime's and CommandLineToArgvW's splitting give it back
// unchanged: always inside double quotes, backslashes that precede a quote (an embedded one or
// the closing one) doubled, embedded quotes escaped.
std::string QuoteArgument(const std::string& argument);

// The launcher's arguments 1 to n for the started program: each quoted and followed by a space.
std::string BuildArgumentText(const std::vector<std::string>& arguments);

// The last item, naming the launcher file.
std::string SfxSourceArgument(const std::string& modulePath);

// "\"program\" arguments", or the program alone (unquoted) when there are no arguments.
std::string BuildCommandLine(const std::string& program, const std::string& arguments);
