// The program's own arguments as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Argument 0 (the program as it was started) to the last, split by the C runtime's rules with
// quotes removed. On POSIX these are `argv` as given. On Windows `argv` is ignored: the runtime
// splits the wide command line by the same rules as the 8-bit one it gave `argv`, and each
// argument becomes UTF-8, so text outside the ANSI code page arrives whole.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace platform
