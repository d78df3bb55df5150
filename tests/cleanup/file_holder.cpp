// Test helper: holds files open with no sharing, so that another process cannot delete them.
// Usage: file_holder <ready-event> <release-event> <path>...
// Signals ready-event once every file is open, then waits for release-event (at most a minute,
// so that a test that dies never leaves it behind for long).
#include <windows.h>

#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (ready == nullptr || release == nullptr) return 3;
  std::vector<HANDLE> held;
  for (int i = 3; i < argc; ++i) {
    HANDLE file = CreateFileA(argv[i], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    held.push_back(file);
  }
  SetEvent(ready);
  WaitForSingleObject(release, 60000);
  for (HANDLE file : held) CloseHandle(file);
  return 0;
}
