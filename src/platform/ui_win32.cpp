#include <windows.h>

#include <string>

#include "platform/app.h"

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
    char path[MAX_PATH + 1] = {};
    title.assign(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  }
  MessageBoxA(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void ShowSystemWarning(const std::string& text, const std::string& caption) {
  MessageBoxA(BoxOwner(), text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

void BeginSystemWaitCursor() {
  if (WinApp* app = WinApp::Current()) app->BeginWaitCursor();
}

void EndSystemWaitCursor() {
  if (WinApp* app = WinApp::Current()) app->EndWaitCursor();
}

}  // namespace platform::detail
