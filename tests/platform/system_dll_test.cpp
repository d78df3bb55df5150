#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/system_dll.h"

namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.rfind(L'\\'));
}

// A missing DLL or export is a null result with the reason as the last error, never a call
// through a bad pointer.
TEST(SystemDll, FunctionsAreFoundOrCleanlyMissing) {
  struct Case {
    const wchar_t* dll;
    const char* function;
    bool found;
  } cases[] = {
      {L"kernel32.dll", "GetTickCount", true},
      {L"kernel32.dll", "NoSuchLaunchpackFunction", false},
      {L"lp_no_such_library.dll", "GetTickCount", false},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    const FARPROC function = platform::SystemDllFunction(c.dll, c.function);
    EXPECT_EQ(function != nullptr, c.found) << c.function;
    if (!c.found) {
      EXPECT_NE(GetLastError(), 0u) << c.function;
    }
  }
}

// Packages are started from download folders: a DLL planted there, or in the current folder,
// under a system DLL's name must not be the one loaded.
TEST(SystemDll, ADllBesideTheProgramIsNotLoaded) {
  const std::wstring folder = OwnFolder();
  const std::wstring planted = folder + L"\\lp_planted_system.dll";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(CopyFileW(self, planted.c_str(), FALSE));
  SetCurrentDirectoryW(folder.c_str());
  // The control: a load by name through the usual search finds the planted file.
  HMODULE control = LoadLibraryExW(L"lp_planted_system.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(control, nullptr) << "the planted file is not found by the usual search either";
  FreeLibrary(control);

  SetLastError(0);
  EXPECT_EQ(platform::LoadSystemDll(L"lp_planted_system.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  DeleteFileW(planted.c_str());
}

}  // namespace
