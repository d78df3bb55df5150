#include "app/console_view.h"

#include <windows.h>

#include <atomic>

namespace {

enum State : int {
  kBeforeProgram,  // Ctrl+C cancels
  kInterrupted,    // it did: nothing is started
  kProgramStarts,  // Ctrl+C is the program's
};

// Written by the control handler's thread and read by the run's, so the change from "before the
// program" to either end is made once, whichever side comes first.
std::atomic<int> g_state{kBeforeProgram};

}  // namespace

ConsoleRunView::ConsoleRunView() { g_state = kBeforeProgram; }

int __stdcall ConsoleRunView::OnControl(unsigned long event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int expected = kBeforeProgram;
  g_state.compare_exchange_strong(expected, kInterrupted);
  return TRUE;
}

void ConsoleRunView::Pump() {
  if (g_state.load() == kInterrupted) m_nCancel = 1;
}

bool ConsoleRunView::EndCancellation() {
  int expected = kBeforeProgram;
  if (g_state.compare_exchange_strong(expected, kProgramStarts)) return m_nCancel == 0;
  if (expected == kInterrupted) m_nCancel = 1;
  return m_nCancel == 0;
}
