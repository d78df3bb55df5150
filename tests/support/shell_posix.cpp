/*
 * Runs shell commands with their output captured in fixed files of a test folder, read back after
 * the command ends.
 */
#include "support/shell.h"

#include <sys/wait.h>

#include <cstdlib>

namespace testing_support {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // Each quote becomes '\'' so that it's turns into 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Outcome Shell(const TempDir& dir, const std::string& command) {
  std::string line = command + " >" + Quote(dir / "stdout.txt") + " 2>" + Quote(dir / "stderr.txt");
  int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir / "stdout.txt"),
          ReadText(dir / "stderr.txt")};
}

}  // namespace testing_support
