// echo_console [ARGUMENTS...]: a console program for the console launcher's tests. Prints each
// argument on a line of its own to stdout ("arg=..."), a line to stderr, and ends with 0 or
// with N when an argument is "exit:N" (decimal). Two more arguments:
//   stdin   reads one line from stdin first and prints it ("in=...")
//   wait    writes the working folder into the file named by LP_ECHO_READY, then waits up to a
//           minute, to be interrupted: Ctrl+C or Ctrl+Break ends it with 130
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

BOOL WINAPI EndOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ExitProcess(130);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long code = 0;
  bool readInput = false, wait = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "exit:", 5) == 0) code = std::strtoul(argv[i] + 5, nullptr, 10);
    if (std::strcmp(argv[i], "stdin") == 0) readInput = true;
    if (std::strcmp(argv[i], "wait") == 0) wait = true;
  }
  if (readInput) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
    line[std::strcspn(line, "\r\n")] = '\0';
    std::printf("in=%s\n", line);
  }
  for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
  std::fflush(stdout);
  std::fprintf(stderr, "echo_console: %d arguments\n", argc - 1);
  std::fflush(stderr);
  if (wait) {
    SetConsoleCtrlHandler(EndOnInterrupt, TRUE);
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    const char* ready = std::getenv("LP_ECHO_READY");
    if (ready != nullptr) {
      if (FILE* file = std::fopen(ready, "w")) {
        std::fputs(folder, file);
        std::fclose(file);
      }
    }
    Sleep(60000);
  }
  return static_cast<int>(code);
}
