// Starting programs from Windows test programs (under Wine on Linux).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  uint32_t exitCode = 0;  // the full 32-bit code, as GetExitCodeProcess reads it
};

// Runs a command line in a folder (empty: the current one) and waits up to timeoutMs.
// A program still running at the time-out is ended.
ProcessResult RunProcess(const std::string& commandLine, const std::string& folder = {},
                         uint32_t timeoutMs = 120000);

// Runs a UTF-8 command line through the wide call, so that text outside the ANSI code page
// arrives whole, and waits up to two minutes; the full exit code, or ~0 when it did not start.
uint32_t RunWide(const std::string& commandLine);

// The path of a program built in this project, from its place in the build tree.
std::string BuiltProgram(const std::string& relativePath);

// A variable of this process's environment; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace testing_support
