/*
 * Loads system DLLs from the system folder only and resolves their exports. Each call into
 * comctl32 or shell32 goes through such a lookup, so a missing DLL or export becomes that call's
 * own failure value. LoadSystemDll runs on every lookup.
 */
#include "platform/system_dll.h"

#include <commctrl.h>
#include <shlobj.h>

#include <string>

namespace platform {

namespace {

// The error a missing DLL or function leaves, for callers that report one.
DWORD LastErrorOr(DWORD fallback) {
  // A zero last error would read as success to callers; the fallback keeps the reported code
  // nonzero.
  const DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

template <typename Function>
Function Resolve(const wchar_t* dll, const char* function) {
  // The cast passes through void* to turn FARPROC into the typed pointer; the result is null when
  // loading or lookup fails.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemDllFunction(dll, function)));
}

}  // namespace

HMODULE LoadSystemDll(const wchar_t* name) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr) return module;
  // Systems without the search flags refuse it; name the file in the system folder instead.
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // 0 means failure, and MAX_PATH or more means the folder name did not fit.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  path += name;
  // With a full path, this flag makes the DLL's own dependencies be searched from its folder.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC SystemDllFunction(const wchar_t* dll, const char* function) {
  HMODULE module = LoadSystemDll(dll);
  return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

bool InitCommonControls(DWORD classes) {
  using Function = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const Function init = Resolve<Function>(L"comctl32.dll", "InitCommonControlsEx");
  if (init == nullptr) return false;
  // dwSize must hold the structure's size for the call to accept it.
  INITCOMMONCONTROLSEX controls{sizeof controls, classes};
  return init(&controls) != FALSE;
}

int ShellFileOperation(SHFILEOPSTRUCTW* request) {
  using Function = int(WINAPI*)(SHFILEOPSTRUCTW*);
  const Function operation = Resolve<Function>(L"shell32.dll", "SHFileOperationW");
  if (operation == nullptr) return static_cast<int>(LastErrorOr(ERROR_PROC_NOT_FOUND));
  return operation(request);
}

HRESULT ShellFolderPath(int folder, wchar_t (&path)[MAX_PATH]) {
  using Function = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  const Function folderPath = Resolve<Function>(L"shell32.dll", "SHGetFolderPathW");
  if (folderPath == nullptr) return HRESULT_FROM_WIN32(LastErrorOr(ERROR_PROC_NOT_FOUND));
  // The callee writes at most MAX_PATH characters, matching the array reference.
  return folderPath(nullptr, folder, nullptr, 0, path);
}

}  // namespace platform
