// exitcode PROGRAM [ARGUMENTS...]: runs the program with the arguments (quoted so that it
// receives them exactly), waits, prints its exit code as an unsigned decimal and ends with it.
// Wine's own exit status keeps only the low byte of a Windows exit code. Arguments in any
// language pass: they are read and passed on through the wide calls.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "platform/arguments.h"
#include "platform/wide.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exitcode PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const std::vector<std::string> arguments = platform::Arguments(argc, argv);
  std::string command = QuoteArgument(arguments[1]);
  for (size_t i = 2; i < arguments.size(); ++i) command += " " + QuoteArgument(arguments[i]);
  std::wstring wide = platform::Widen(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "exitcode: cannot start %s: error %lu\n", argv[1], GetLastError());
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
