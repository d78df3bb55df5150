// The console launcher's view of a run: nothing on screen, and Ctrl+C or Ctrl+Break as its
// cancel command until the program starts. From then on they are the program's: every process
// attached to the console gets them, and the launcher stays to wait for the program and delete
// the folder.
#pragma once

#include "app/run_view.h"

class ConsoleRunView final : public RunView {
 public:
  // One view per process: a new one forgets any interrupt that came before it.
  ConsoleRunView();

  // The console's control handler (for SetConsoleCtrlHandler): Ctrl+C and Ctrl+Break are
  // survived, and cancel the run while no program has started. Closing the console, logging off
  // and shutting down keep the default handling. Runs on a thread of its own.
  static int __stdcall OnControl(unsigned long event);

  bool IsShown() const override { return false; }
  void SetTitle(const std::string&) override {}
  void SetRange(uint32_t) override {}
  void SetPosition(uint32_t) override {}
  // Takes an interrupt that came since the last call as the cancel command. The flag is written
  // here only, on the run's thread, as a dialog's is by its message pump.
  void Pump() override;
  const int* CancelFlag() const override { return &m_nCancel; }
  void Hide() override {}
  bool EndCancellation() override;

 private:
  int m_nCancel = 0;
};
