// The console launcher's one application object. It has no dialog run, so every run is silent
// (a header that asks for the progress window is not followed, as if /S were given): the console
// is the program's, and the launcher only extracts, waits and cleans up. It makes no window at
// all: its errors go to the standard error as one line each, so that an unattended job never
// waits for a click, and it runs where there is no desktop.
#include <windows.h>

#include "app/launch_and_wait.h"
#include "app/launcher_app.h"
#include "platform/ui.h"

namespace {

// Ctrl+C and Ctrl+Break go to every process attached to the console: the program decides what
// they mean, while the launcher stays to wait for it and delete the folder. Closing the console,
// logging off and shutting down keep the default handling.
BOOL WINAPI SurviveInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

LauncherApp& Made() {
  platform::ReportOnStandardError();
  static LauncherApp app;
  SetConsoleCtrlHandler(SurviveInterrupts, TRUE);
  PassStandardHandles();
  return app;
}

}  // namespace

LauncherApp& TheLauncher() {
  static LauncherApp& app = Made();
  return app;
}
