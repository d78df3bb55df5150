// The few user-interface operations portable code needs. On Windows they reach the real
// system; natively they are stand-ins, and tests can catch the message boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Shows the application's message box: OK button, exclamation icon, the application title as
// caption. Modal; returns after the user's answer.
void ShowMessage(const std::string& text);

// Shows a box of the application's own: OK button, warning icon, the given caption, owned by the
// application's main window while that is live. Tests catch it like ShowMessage.
void ShowWarning(const std::string& text, const std::string& caption);

// For a console program, from the call on: ShowMessage and ShowWarning write their text as one line
// to the standard error instead of showing a box, and WaitCursor changes nothing, so that no run
// waits for a click and none makes a window (it may run where there is no desktop). A capture
// (below) still takes the text first.
void ReportOnStandardError();

// Replaces ShowMessage and ShowWarning for the lifetime of the returned guard, so tests can read
// back what would have been shown. Guards nest; the innermost wins.
class MessageCapture {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit MessageCapture(Sink sink);
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

 private:
  Sink m_previous;
};

// Shows the wait cursor while it lives.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool m_bShown;
};

// A progress bar control as the extraction sees it. On Windows a real control
// ("msctls_progress32"); elsewhere whatever stands in for it.
class ProgressControl {
 public:
  virtual ~ProgressControl() = default;
  // True while the control is a live window.
  virtual bool IsLive() const = 0;
  virtual void SetRange32(int32_t low, int32_t high) = 0;
  virtual void SetPos(int32_t position) = 0;
};

}  // namespace platform
