// What a run shows while it goes. The progress dialog shows a caption, a bar and takes a cancel
// command; a silent run shows nothing and is never cancelled. The run sees only this interface,
// so it needs no window of its own and can be run (and tested) without one.
#pragma once

#include <cstdint>
#include <string>

class RunView {
 public:
  virtual ~RunView() = default;

  // True while the view is on screen (a live window): only then does it take a caption, a
  // range and a position, and own the run's boxes.
  virtual bool IsShown() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The bar runs from 0 to `total`, the bytes the whole run writes.
  virtual void SetRange(uint32_t total) = 0;
  virtual void SetPosition(uint32_t position) = 0;
  // Lets waiting messages through during a long step (the cancel command among them).
  virtual void Pump() = 0;
  // Non-zero once the user asked the run to stop. Lives as long as the view.
  virtual const int* CancelFlag() const = 0;
  // Hides the view before the program starts.
  virtual void Hide() = 0;
  // Called just before the program starts: from then on the view takes no cancel command. False
  // when one came before, and nothing may start.
  virtual bool EndCancellation() { return *CancelFlag() == 0; }
};

// The view of a silent run: no window, no progress, never cancelled.
class SilentRunView final : public RunView {
 public:
  bool IsShown() const override { return false; }
  void SetTitle(const std::string&) override {}
  void SetRange(uint32_t) override {}
  void SetPosition(uint32_t) override {}
  void Pump() override {}
  const int* CancelFlag() const override { return &m_nNever; }
  void Hide() override {}

 private:
  const int m_nNever = 0;
};
