// The launcher program's one application object, with the progress dialog as its dialog run.
// Part of the program itself: it is the one place that sees both the run and the window.
#include "app/launcher_app.h"
#include "ui/progress_dialog.h"

namespace {

LauncherApp& Made() {
  static LauncherApp app;
  app.m_pfnDialogRun = RunWithProgressDialog;
  return app;
}

}  // namespace

LauncherApp& TheLauncher() {
  static LauncherApp& app = Made();
  return app;
}
