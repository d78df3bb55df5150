#include <windows.h>

#include <string>

#include "platform/app.h"
#include "platform/wide.h"

namespace platform::detail {

namespace {

// The application's main window while it is live, else no owner.
HWND BoxOwner() {
  WinApp* app = WinApp::Current();
  return app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->IsLive()
             ? app->m_pMainWnd->m_hWnd
             : nullptr;
}

}  // namespace

void ShowSystemMessage(const std::string& text) {
  WinApp* app = WinApp::Current();
  HWND owner = BoxOwner();
  std::string title;
  if (app != nullptr) {
    title = app->Title();
  } else {
    wchar_t path[MAX_PATH + 1] = {};
    title = Narrow(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  }
  MessageBoxW(owner, Widen(text).c_str(), Widen(title).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void ShowSystemWarning(const std::string& text, const std::string& caption) {
  MessageBoxW(BoxOwner(), Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONWARNING);
}

void BeginSystemWaitCursor() {
  if (WinApp* app = WinApp::Current()) app->BeginWaitCursor();
}

void EndSystemWaitCursor() {
  if (WinApp* app = WinApp::Current()) app->EndWaitCursor();
}

}  // namespace platform::detail
