#include <windows.h>

#include "app/launcher_app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return TheLauncher().Run(instance);
}
