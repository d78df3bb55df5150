// One complete run of the launcher: settings, extraction folder, extraction, launch and wait,
// clean-up, cancellation notice, quit request.
#pragma once

#include <string>

class LauncherApp;
class RunView;

class RunSequence {
 public:
  explicit RunSequence(LauncherApp& app);
  virtual ~RunSequence() = default;

  void Execute();
  // True when the header asks for a run without the progress window (Prog 0).
  bool IsSilentByHeader();
  // Creates and returns a fresh folder "<base>\qb_ext_temp_<n>" under the /T: folder or the
  // temporary folder; empty text (and the error in `error`) when none can be made. The caller
  // owns the folder from here on (cleanup::ExtractionFolder).
  std::string ChooseExtractionFolder(unsigned long& error);

  // What shows the run: the progress dialog in a dialog run. Null in a silent run, which shows
  // nothing and is never cancelled.
  RunView* m_pView = nullptr;

  std::string m_strModulePath;

 private:
  // Shows why the run cannot go on and ends it with `error` as the exit code.
  void Fail(const std::string& message, unsigned long error);

  LauncherApp& m_app;
};
