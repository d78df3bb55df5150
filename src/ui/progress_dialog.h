// The progress window of a dialog run: one bar, a caption the run sets, the wait cursor, and a
// cancel command that asks the run to stop (the window closes only when the run is over).
#pragma once

#include <cstdint>
#include <string>

#include "app/run_view.h"
#include "platform/dialog.h"

class LauncherApp;

// WM_START_RUN: posted by the dialog to itself once it is shown; its handler carries out the run.
constexpr UINT WM_START_RUN = WM_USER + 22;

class ProgressDialog : public platform::Dialog {
 public:
  explicit ProgressDialog(LauncherApp& app);

  // Lets waiting messages through during a long step (the cancel command among them).
  void PumpMessages();

  int m_nCancelFlag = 0;
  platform::Win32ProgressControl m_ctlProgress;
  HICON m_hIcon;
  HICON m_hIconSmall;  // the caption's and the taskbar's, in its own size

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  LRESULT OnStartRun();
  void PaintMinimised();
  void OnDpiChanged(const RECT& suggested);

  LauncherApp& m_app;
};

// The dialog as the run sees it: sets the caption, moves the bar as data are written, and turns
// the cancel command into a stop request.
class DialogExtractionCallback : public RunView {
 public:
  bool IsShown() const override { return m_pDialog->IsLive(); }
  void SetTitle(const std::string& title) override { m_pDialog->SetText(title); }
  void SetRange(uint32_t total) override;
  void SetPosition(uint32_t position) override;
  void Pump() override { m_pDialog->PumpMessages(); }
  const int* CancelFlag() const override { return &m_pDialog->m_nCancelFlag; }
  void Hide() override { m_pDialog->Hide(); }

  ProgressDialog* m_pDialog = nullptr;
};

// The dialog run: shows the progress window and carries out the run inside it.
void RunWithProgressDialog(LauncherApp& app);
