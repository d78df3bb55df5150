#include "ui/progress_dialog.h"

#include "app/launcher_app.h"
#include "app/run_sequence.h"
#include "platform/system_dll.h"
#include "ui/resource.h"

namespace {
// Sent to a per-monitor aware window when its monitor's scale changes (Windows 8.1 on).
constexpr UINT kWmDpiChanged = 0x02E0;

// The application icon in the size the system draws at `metric` (SM_CXICON, SM_CXSMICON) at
// this scale, picked from the images of the icon rather than stretched from one.
HICON LoadAppIcon(int metric) {
  const int size = GetSystemMetrics(metric);
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                       IMAGE_ICON, size, size, LR_SHARED));
}
}  // namespace

ProgressDialog::ProgressDialog(LauncherApp& app)
    : platform::Dialog(IDD_PROGRESS),
      m_hIcon(LoadAppIcon(SM_CXICON)),
      m_hIconSmall(LoadAppIcon(SM_CXSMICON)),
      m_app(app) {}

void ProgressDialog::DoDataExchange() { m_ctlProgress.m_hWnd = GetDlgItem(IDC_PROGRESS); }

BOOL ProgressDialog::OnInitDialog() {
  platform::Dialog::OnInitDialog();
  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(m_hIconSmall ? m_hIconSmall : m_hIcon));
  PostMessageW(m_hWnd, WM_START_RUN, 0, 0);
  return TRUE;
}

// Escape, the close box and Alt+F4 only ask the run to stop; the run closes the window.
void ProgressDialog::OnCancel() { m_nCancelFlag = 1; }

bool ProgressDialog::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_START_RUN:
      result = OnStartRun();
      return true;
    case WM_PAINT:
      if (!IsIconic(m_hWnd)) return false;
      PaintMinimised();
      result = 0;
      return true;
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<LRESULT>(m_hIcon);
      return true;
    case WM_SETCURSOR:
      SetCursor(LoadCursorA(nullptr, IDC_WAIT));
      result = TRUE;
      return true;
    case kWmDpiChanged:
      OnDpiChanged(*reinterpret_cast<const RECT*>(lParam));
      result = 0;
      return true;
    default:
      return false;
  }
}

LRESULT ProgressDialog::OnStartRun() {
  RunSequence run(m_app);
  DialogExtractionCallback callback;
  callback.m_pDialog = this;
  m_nCancelFlag = 0;
  run.m_pView = &callback;
  run.Execute();
  return 0;
}

void ProgressDialog::PaintMinimised() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(m_hWnd, &client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &paint);
}

// Moved to a monitor of another scale: the window takes the size the system suggests, and the
// bar keeps its place in the template's proportions (a 150 x 17 unit window, the bar at 3,3,
// 144 x 11), whatever the font the dialog was made with.
void ProgressDialog::OnDpiChanged(const RECT& suggested) {
  SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client;
  GetClientRect(m_hWnd, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  if (m_ctlProgress.m_hWnd)
    SetWindowPos(m_ctlProgress.m_hWnd, nullptr, width * 3 / 150, height * 3 / 17, width * 144 / 150,
                 height * 11 / 17, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ProgressDialog::PumpMessages() { platform::PumpWaitingMessages(); }

void DialogExtractionCallback::SetRange(uint32_t total) {
  if (m_pDialog->m_ctlProgress.IsLive())
    m_pDialog->m_ctlProgress.SetRange32(0, static_cast<int32_t>(total));
}

void DialogExtractionCallback::SetPosition(uint32_t position) {
  m_pDialog->m_ctlProgress.SetPos(static_cast<int32_t>(position));
}

// The dialog run: the window becomes the application's main window, runs modally until the
// run's quit request, and is destroyed.
void RunWithProgressDialog(LauncherApp& app) {
  // The progress bar's window class comes from the common controls, registered here, before the
  // window is made; a silent run makes no such window and never loads them. A failure here is not
  // fatal: should the window then not be made, the run says so below.
  platform::InitCommonControls(ICC_PROGRESS_CLASS);
  ProgressDialog dialog(app);
  app.m_pMainWnd = &dialog;
  // Without a window (no desktop to show it on) nothing is extracted or started; the exit code
  // says so instead of claiming success.
  if (dialog.DoModal() == -1) {
    const DWORD error = GetLastError();
    app.m_nExitCode = static_cast<int>(error != 0 ? error : ERROR_INVALID_WINDOW_HANDLE);
  }
  app.m_pMainWnd = nullptr;
}
