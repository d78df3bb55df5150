// The application packed by the end-to-end tests. It writes what it received to the report
// file named by LP_PROBE_REPORT and exits with the code in LP_PROBE_EXIT:
//   arg=<each argument, as the C runtime split it>
//   cmdline=<the command line as the system gave it>
//   source=<the value of LAUNCHPACK_SOURCE>          (only when the variable is set)
//   sources=<how many entries of the environment block are named LAUNCHPACK_SOURCE, in any case>
//   wide=<the value of LP_PROBE_WIDE read as UTF-16, written as UTF-8>   (only when it is set)
//   cwd=<working folder>
//   file=<each file below the working folder, relative, '/'-separated>
//   dacl=<the working folder's access list, in the system's text form (SDDL)>
// LP_PROBE_SLEEP_MS keeps it running for a while (to overlap two launchers).
// LP_PROBE_DIALOG names the launcher's progress window; its bar is reported as
//   progress=<position> of <upper end of the range>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The access list of a file or folder as SDDL text ("D:P(A;OICI;FA;;;SY)..."), or "?" and the
// error code when it cannot be read.
std::string AccessList(const std::string& path) {
  DWORD size = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size > 0 ? size : 1);
  char* text = nullptr;
  if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    return "?" + std::to_string(GetLastError());
  std::string result = text;
  LocalFree(text);
  return result;
}

// The environment block's entries named `name` in any (ASCII) case.
int CountEntries(const wchar_t* name) {
  wchar_t* block = GetEnvironmentStringsW();
  int count = 0;
  const size_t length = wcslen(name);
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1)
    if (_wcsnicmp(entry, name, length) == 0 && entry[length] == L'=') ++count;
  if (block != nullptr) FreeEnvironmentStringsW(block);
  return count;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &text[0], n, nullptr, nullptr);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* sleep = std::getenv("LP_PROBE_SLEEP_MS"))
    Sleep(static_cast<DWORD>(std::atoi(sleep)));
  const char* report = std::getenv("LP_PROBE_REPORT");
  if (report != nullptr && *report != '\0') {
    std::ofstream out(report, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    out << "cmdline=" << GetCommandLineA() << "\n";
    if (const char* source = std::getenv("LAUNCHPACK_SOURCE")) out << "source=" << source << "\n";
    out << "sources=" << CountEntries(L"LAUNCHPACK_SOURCE") << "\n";
    wchar_t wide[256] = {};
    const DWORD wideLength = GetEnvironmentVariableW(L"LP_PROBE_WIDE", wide, 256);
    if (wideLength > 0 && wideLength < 256) out << "wide=" << Utf8(wide) << "\n";
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    out << "cwd=" << cwd << "\n";
    out << "dacl=" << AccessList(cwd) << "\n";
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(cwd, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_regular_file(error))
        files.push_back(std::filesystem::relative(it->path(), cwd, error).generic_string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) out << "file=" << file << "\n";
    if (const char* title = std::getenv("LP_PROBE_DIALOG")) {
      HWND dialog = FindWindowA(nullptr, title);
      HWND bar = dialog != nullptr ? GetDlgItem(dialog, 1002) : nullptr;
      if (bar != nullptr)
        out << "progress=" << SendMessageA(bar, WM_USER + 8 /* PBM_GETPOS */, 0, 0) << " of "
            << SendMessageA(bar, WM_USER + 7 /* PBM_GETRANGE, upper end */, FALSE, 0) << "\n";
    }
  }
  const char* code = std::getenv("LP_PROBE_EXIT");
  return code != nullptr ? static_cast<int>(std::strtoul(code, nullptr, 0)) : 0;
}
