#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace platform {

namespace {
std::atomic<bool> g_requested{false};

// Runs on a thread of its own. The file is open on another thread and cannot be removed from
// here, so the first Ctrl-C only asks the writer to stop; a second one ends the process at once.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return g_requested.exchange(true) ? FALSE : TRUE;
}
}  // namespace

void RemoveOnInterrupt(const std::string&) {
  g_requested = false;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void DisarmInterrupt() { SetConsoleCtrlHandler(OnControl, FALSE); }

bool InterruptRequested() { return g_requested.load(); }

}  // namespace platform
