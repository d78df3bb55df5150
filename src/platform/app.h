// The application object of a Windows GUI program: start-up and exit hooks, the application
// title, the message pump step, idle processing and the wait cursor.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "platform/ui.h"
#include "platform/wide.h"

namespace platform {

// A window the launcher refers to; every operation is skipped when it is no longer a window.
class Window {
 public:
  virtual ~Window() = default;
  bool IsLive() const { return m_hWnd != nullptr && IsWindow(m_hWnd) != FALSE; }
  void SetText(const std::string& text) const {
    if (IsLive()) SetWindowTextW(m_hWnd, Widen(text).c_str());
  }
  void Hide() const {
    if (IsLive()) ShowWindow(m_hWnd, SW_HIDE);
  }
  HWND m_hWnd = nullptr;
};

class WinApp {
 public:
  WinApp();
  virtual ~WinApp();
  WinApp(const WinApp&) = delete;
  WinApp& operator=(const WinApp&) = delete;

  // The one application object, or null before it is constructed (tests).
  static WinApp* Current();

  // Start-up hook. Returning false ends the program without a message loop.
  virtual BOOL InitInstance() { return FALSE; }
  // Exit hook; its result is the process exit code. The framework keeps no exit value of its
  // own: the base returns 0.
  virtual int ExitInstance() { return 0; }

  // Takes one message, lets the main window's dialog handling see it, dispatches it.
  // False when the message was the quit request.
  BOOL PumpMessage();
  // Idle processing; true while there is more idle work.
  virtual BOOL OnIdle(long count);

  void BeginWaitCursor();
  void EndWaitCursor();

  // The program's file name without folder and extension.
  const std::string& Title() const { return m_strTitle; }

  // Runs the program: InitInstance, the message loop if it returned true, ExitInstance.
  int Run(HINSTANCE instance);
  HINSTANCE Instance() const { return m_hInstance; }

  // The main window: its dialog keyboard handling (Escape, Enter, Tab) applies to every message.
  Window* m_pMainWnd = nullptr;

 private:
  std::string m_strTitle;
  HINSTANCE m_hInstance = nullptr;
  int m_waitDepth = 0;
  HCURSOR m_previousCursor = nullptr;
};

// A progress bar control ("msctls_progress32") seen through the portable interface.
class Win32ProgressControl : public ProgressControl {
 public:
  explicit Win32ProgressControl(HWND control = nullptr) : m_hWnd(control) {}
  bool IsLive() const override { return m_hWnd != nullptr && IsWindow(m_hWnd) != FALSE; }
  void SetRange32(int32_t low, int32_t high) override {
    SendMessageA(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
  }
  void SetPos(int32_t position) override {
    SendMessageA(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  HWND m_hWnd;
};

// One pumping step for long operations on the user-interface thread: while a message waits,
// pump it; a quit request is posted again (code 0) and ends the step; with the queue empty,
// idle processing runs until it reports no more work. Works without an application object.
void PumpWaitingMessages();
// One message through the application object, or straight through when there is none.
BOOL PumpOneMessage();
BOOL RunIdle(long count);

}  // namespace platform
