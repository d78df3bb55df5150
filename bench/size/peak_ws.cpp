// peak_ws PROGRAM [ARGUMENTS...]: runs the program, waits, and prints its exit code and the
// largest peak working set the system reported for it while it ran (sampled every few
// milliseconds: a process that has ended reports nothing under Wine).
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "platform/arguments.h"
#include "platform/wide.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_ws PROGRAM [ARGUMENTS...]\n");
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
    std::fprintf(stderr, "peak_ws: cannot start %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  SIZE_T peak = 0;
  do {
    PROCESS_MEMORY_COUNTERS counters{};
    if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters) &&
        counters.PeakWorkingSetSize > peak)
      peak = counters.PeakWorkingSetSize;
  } while (WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("%lu %llu\n", static_cast<unsigned long>(code),
              static_cast<unsigned long long>(peak));
  std::fflush(stdout);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
