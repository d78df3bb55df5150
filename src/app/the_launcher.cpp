#include "app/launcher_app.h"

LauncherApp& TheLauncher() {
  static LauncherApp app;
  return app;
}
