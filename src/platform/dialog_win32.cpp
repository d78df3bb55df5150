#include "platform/dialog.h"

namespace platform {

namespace {

// Places a window in the middle of the screen's work area.
void CenterOnScreen(HWND window) {
  RECT box{}, area{};
  GetWindowRect(window, &box);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int width = box.right - box.left, height = box.bottom - box.top;
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Messages whose result a dialog procedure returns itself instead of through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
  return message == WM_QUERYDRAGICON || message == WM_CTLCOLORMSGBOX ||
         (message >= WM_CTLCOLOREDIT && message <= WM_CTLCOLORSTATIC) ||
         message == WM_COMPAREITEM || message == WM_VKEYTOITEM || message == WM_CHARTOITEM ||
         message == WM_INITDIALOG;
}

}  // namespace

Dialog::~Dialog() {
  if (IsLive()) DestroyWindow(m_hWnd);
}

BOOL Dialog::OnInitDialog() {
  CenterOnScreen(m_hWnd);
  DoDataExchange();
  return TRUE;
}

bool Dialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

void Dialog::EndModal(INT_PTR result) {
  m_result = result;
  m_continueModal = false;
  if (IsLive()) PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the loop
}

INT_PTR Dialog::DoModal() {
  WinApp* app = WinApp::Current();
  HINSTANCE instance = app != nullptr ? app->Instance() : GetModuleHandleW(nullptr);
  m_continueModal = true;
  m_result = 0;
  // A Unicode window: its caption and every text it is given keep characters the ANSI code page
  // lacks.
  HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(m_templateId), nullptr, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return -1;
  while (m_continueModal) {
    if (!PumpOneMessage()) {
      // The quit request ends the loop; it stays pending for whoever runs the next loop.
      PostQuitMessage(0);
      break;
    }
  }
  if (IsLive()) {
    ShowWindow(m_hWnd, SW_HIDE);
    DestroyWindow(m_hWnd);
  }
  m_hWnd = nullptr;
  return m_result;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* self;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->m_hWnd = window;
    return self->OnInitDialog();
  }
  self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      self->OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      self->OnCancel();
      return TRUE;
    }
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    self->m_hWnd = nullptr;
    return FALSE;
  }
  LRESULT result = 0;
  if (!self->OnMessage(message, wParam, lParam, result)) return FALSE;
  if (ReturnsDirectly(message)) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace platform
