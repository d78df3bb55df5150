// Running a command line through the shell as a user would (native tests only), with what it
// printed captured through files in a test's folder.
#pragma once

#include <string>

#include "support/test_support.h"

namespace testing_support {

struct Outcome {
  int code;  // the exit status, or -1 when the command ended by a signal
  std::string out, err;
};

// `text` in single quotes, safe to paste into a shell command line.
std::string Quote(const std::string& text);
// Runs `command` with its standard output and error sent to files in `dir`.
Outcome Shell(const TempDir& dir, const std::string& command);

}  // namespace testing_support
