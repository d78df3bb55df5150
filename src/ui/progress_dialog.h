// The progress window of a dialog run: one bar, a caption the run sets, the wait cursor, and a
// cancel command that asks the run to stop (the window closes only when the run is over).
#pragma once

#include <cstdint>

#include "extract/zip_reader.h"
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

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  LRESULT OnStartRun();
  void PaintMinimised();

  LauncherApp& m_app;
};

// Moves the bar as data are written and turns the cancel command into a stop request.
class DialogExtractionCallback : public ExtractionCallback {
 public:
  bool OnProgress(uint32_t count) override;

  uint32_t m_nPosition = 0;  // bytes written in the whole run, across all entries
  ProgressDialog* m_pDialog = nullptr;

 private:
  static constexpr DWORD kRefreshMs = 25;
  bool m_bRangeKnown = false;
  uint32_t m_nRangeEnd = 0;
  bool m_bRefreshed = false;
  DWORD m_dwLastRefresh = 0;
};
