// The console launcher's one application object. It has no dialog run, so every run is silent
// (a header that asks for the progress window is not followed, as if /S were given): the console
// is the program's, and the launcher only extracts, waits and cleans up; Ctrl+C or Ctrl+Break
// before the program starts cancel the run, later ones are the program's. It makes no window at
// all: its errors go to the standard error as one line each, so that an unattended job never
// waits for a click, and it runs where there is no desktop.
#include <windows.h>

#include "app/console_view.h"
#include "app/launch_and_wait.h"
#include "app/launcher_app.h"
#include "platform/ui.h"

namespace {

LauncherApp& Made() {
  platform::ReportOnStandardError();
  static LauncherApp app;
  static ConsoleRunView view;
  app.m_pSilentView = &view;
  SetConsoleCtrlHandler(ConsoleRunView::OnControl, TRUE);
  PassStandardHandles();
  return app;
}

}  // namespace

LauncherApp& TheLauncher() {
  static LauncherApp& app = Made();
  return app;
}
