// The application packed by the end-to-end tests. It writes what it received to the report
// file named by LP_PROBE_REPORT and exits with the code in LP_PROBE_EXIT:
//   arg=<each argument, as the C runtime split it>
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

}  // namespace

int main(int argc, char** argv) {
  if (const char* sleep = std::getenv("LP_PROBE_SLEEP_MS"))
    Sleep(static_cast<DWORD>(std::atoi(sleep)));
  const char* report = std::getenv("LP_PROBE_REPORT");
  if (report != nullptr && *report != '\0') {
    std::ofstream out(report, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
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
