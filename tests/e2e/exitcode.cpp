// exitcode "<command line>": runs it, waits, prints its exit code as an unsigned decimal and
// ends with it.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  // The rest of our own command line after the program name is the command to run.
  const char* line = GetCommandLineA();
  bool quoted = false;
  for (; *line != '\0'; ++line) {
    if (*line == '"') quoted = !quoted;
    if (*line == ' ' && !quoted) break;
  }
  while (*line == ' ') ++line;
  std::string command = line;
  if (command.empty()) {
    std::fprintf(stderr, "usage: exitcode <command line>\n");
    return 2;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "exitcode: cannot start: error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("%lu\n", static_cast<unsigned long>(code));
  std::fflush(stdout);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
