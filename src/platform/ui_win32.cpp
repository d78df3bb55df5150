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

// One line on the standard error: wide on a console, so that any text shows, else UTF-8 bytes
// (a pipe or a file). Without a standard error there is nowhere to write, and nothing is.
void WriteErrorLine(const std::string& text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(error, &mode)) {
    const std::wstring line = Widen(text) + L"\r\n";
    WriteConsoleW(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    const std::string line = text + "\r\n";
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

void BeginSystemWaitCursor() {
  if (WinApp* app = WinApp::Current()) app->BeginWaitCursor();
}

void EndSystemWaitCursor() {
  if (WinApp* app = WinApp::Current()) app->EndWaitCursor();
}

}  // namespace platform::detail
