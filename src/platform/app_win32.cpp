/*
 * A file-local pointer holds the application object from its constructor to its destructor, so the
 * free pumping functions go through it when there is one and work without it otherwise. Run calls
 * InitInstance, pumps messages until the quit request, and returns ExitInstance's result as the
 * exit code.
 */
#include "platform/app.h"

namespace platform {

namespace {
WinApp* g_app = nullptr;

// Example: the module path C:\Tools\my.setup.exe becomes my.setup, cut after the last slash of
// either kind and before the last dot.
std::string ModuleTitle() {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string name = Narrow(path, n);
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}
}  // namespace

WinApp::WinApp() : m_strTitle(ModuleTitle()) { g_app = this; }

WinApp::~WinApp() {
  // Cleared only while it still points here, so destroying some other instance leaves the
  // registered one in place.
  if (g_app == this) g_app = nullptr;
}

WinApp* WinApp::Current() { return g_app; }

BOOL WinApp::PumpMessage() {
  MSG msg;
  if (!GetMessageW(&msg, nullptr, 0, 0)) return FALSE;
  if (m_pMainWnd != nullptr && m_pMainWnd->IsLive() && IsDialogMessageW(m_pMainWnd->m_hWnd, &msg))
    return TRUE;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return TRUE;
}

BOOL WinApp::OnIdle(long) { return FALSE; }

void WinApp::BeginWaitCursor() {
  if (m_waitDepth++ == 0) m_previousCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}

void WinApp::EndWaitCursor() {
  // Only the outermost End restores the cursor saved by the first Begin; an End with no matching
  // Begin does nothing.
  if (m_waitDepth > 0 && --m_waitDepth == 0) SetCursor(m_previousCursor);
}

int WinApp::Run(HINSTANCE instance) {
  m_hInstance = instance;
  if (InitInstance()) {
    while (PumpMessage()) {
    }
  }
  return ExitInstance();
}

BOOL PumpOneMessage() {
  if (WinApp* app = WinApp::Current()) return app->PumpMessage();
  MSG msg;
  if (!GetMessageW(&msg, nullptr, 0, 0)) return FALSE;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return TRUE;
}

BOOL RunIdle(long count) {
  if (WinApp* app = WinApp::Current()) return app->OnIdle(count);
  return FALSE;
}

void PumpWaitingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!PumpOneMessage()) {
      PostQuitMessage(0);
      return;
    }
  }
  for (long count = 0; RunIdle(count); ++count) {
  }
}

}  // namespace platform
