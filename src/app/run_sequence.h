// One complete run of the launcher: settings, extraction folder, extraction, launch and wait,
// clean-up, cancellation notice, quit request.
#pragma once

#include <string>

#include "platform/app.h"

class ExtractionCallback;
class LauncherApp;

class RunSequence {
 public:
  explicit RunSequence(LauncherApp& app);
  virtual ~RunSequence() = default;

  void Execute();
  // True when the header asks for a run without the progress window (Prog 0).
  bool IsSilentByHeader();
  // Creates and returns a fresh folder "<base>\qb_ext_temp_<n>" under the /T: folder or the
  // temporary folder; empty text (and the error in `error`) when none can be made.
  std::string ChooseExtractionFolder(unsigned long& error);

  // Links of a dialog run; all null in a silent run.
  ExtractionCallback* m_pCallback = nullptr;
  platform::Window* m_pDialog = nullptr;
  platform::ProgressControl* m_pProgressBar = nullptr;
  int* m_pCancelFlag = nullptr;

  std::string m_strModulePath;

 private:
  bool DialogIsLive() const { return m_pDialog != nullptr && m_pDialog->IsLive(); }
  // Shows why the run cannot go on and ends it with `error` as the exit code.
  void Fail(const std::string& message, unsigned long error);

  LauncherApp& m_app;
};
