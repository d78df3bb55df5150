// The system DLLs the launcher needs only in some runs: comctl32 for the progress window, shell32
// for the local application data folder and the shell's delete request. Importing them would load
// them, and run their start-up code, in every run; under Wine that alone adds some 50 ms to a
// silent run that makes no window and calls neither. So each is loaded at its first use, from the
// system folder only, and stays loaded (a later load only finds it again).
#pragma once

#include <windows.h>

#include <shellapi.h>

namespace platform {

// The system DLL `name` (a file name, no folder), loaded from the system folder and from nowhere
// else, or null with the system's error code as the last error.
HMODULE LoadSystemDll(const wchar_t* name);

// The exported function `function` of the system DLL `dll`, or null with the last error set when
// the DLL cannot be loaded or does not export it.
FARPROC SystemDllFunction(const wchar_t* dll, const char* function);

// InitCommonControlsEx for the window classes `classes` (ICC_ flags). False when it fails, or when
// comctl32 or the function cannot be loaded.
bool InitCommonControls(DWORD classes);

// SHFileOperationW: 0 on success, otherwise its error code, or the system error code when shell32
// or the function cannot be loaded.
int ShellFileOperation(SHFILEOPSTRUCTW* request);

// SHGetFolderPathW with no window, token or flags: a failing HRESULT also when shell32 or the
// function cannot be loaded (the system error code as an HRESULT).
HRESULT ShellFolderPath(int folder, wchar_t (&path)[MAX_PATH]);

}  // namespace platform
