/*
 * Starts test programs through the Win32 process calls and reads this process's environment.
 * RunWide widens a UTF-8 line for the wide call, while RunProcess passes the 8-bit line as it is,
 * can set the child's folder and ends a child that outlives its time-out.
 */
#include <windows.h>

#include <vector>

#include "support/process.h"
#include "support/test_support.h"

namespace testing_support {

uint32_t RunWide(const std::string& commandLine) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, commandLine.data(),
                                         static_cast<int>(commandLine.size()), nullptr, 0);
  // The first call gave the length in UTF-16 units without a terminator; the extra zeroed unit
  // supplies it, and the buffer stays writable for CreateProcessW.
  std::vector<wchar_t> line(static_cast<size_t>(length) + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                      line.data(), length);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return ~0u;
  WaitForSingleObject(process.hProcess, 120000);
  // Stays ~0 if the exit code cannot be read; a child still running after the wait reads as
  // STILL_ACTIVE.
  DWORD code = ~0u;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

ProcessResult RunProcess(const std::string& commandLine, const std::string& folder,
                         uint32_t timeoutMs) {
  ProcessResult result;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return result;
  result.started = true;
  // Any result but a signalled handle counts as a time-out; the short second wait lets termination
  // finish, so the code read below is the 1 passed here.
  if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

std::string BuiltProgram(const std::string& relativePath) {
  return BuildPath(std::string(LP_BINARY_DIR) + "/" + relativePath);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  // Cleared first so that a stale error is not taken for not-found; a zero size with any other
  // error is read as a variable that is set but empty.
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::vector<char> value(size);
  const DWORD n = GetEnvironmentVariableA(name, value.data(), size);
  return std::string(value.data(), n < size ? n : 0);
}

}  // namespace testing_support
