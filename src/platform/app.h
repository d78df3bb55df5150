// The application object of a Windows GUI program: start-up and exit hooks, the application
// title, the message pump step, idle processing and the wait cursor.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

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
  // Exit hook; its result is the process exit code. The base returns the parameter of the last
  // message the pump retrieved (0 if none).
  virtual int ExitInstance();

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

  HWND m_hMainWnd = nullptr;

 private:
  std::string m_strTitle;
  HINSTANCE m_hInstance = nullptr;
  WPARAM m_lastMessageParam = 0;
  int m_waitDepth = 0;
  HCURSOR m_previousCursor = nullptr;
};

// One pumping step for long operations on the user-interface thread: while a message waits,
// pump it; a quit request is posted again (code 0) and ends the step; with the queue empty,
// idle processing runs until it reports no more work. Works without an application object.
void PumpWaitingMessages();
// One message through the application object, or straight through when there is none.
BOOL PumpOneMessage();
BOOL RunIdle(long count);

}  // namespace platform
