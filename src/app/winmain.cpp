#include <windows.h>

#include <cstdlib>

#include "app/launcher_app.h"

namespace {

// Launchers are usually started from a downloads folder, where a planted DLL could be picked up
// by a later load. Restrict every later DLL search to the system folder, and drop the current
// folder from the search path. Resolved at run time: older systems lack these calls.
void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  using SetDefaultDirs = BOOL(WINAPI*)(DWORD);
  using SetDllDir = BOOL(WINAPI*)(LPCSTR);
  auto setDefault = reinterpret_cast<SetDefaultDirs>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  auto setDirectory = reinterpret_cast<SetDllDir>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDefault != nullptr) setDefault(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
  if (setDirectory != nullptr) setDirectory("");
}

}  // namespace

// The library's default handler for an uncaught exception prints the demangled type name, which
// pulls in the whole demangler (some 46 KB); a GUI program has nowhere to print it anyway.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  return TheLauncher().Run(instance);
}
