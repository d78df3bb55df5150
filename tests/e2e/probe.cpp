// The application packed by the end-to-end tests. It writes what it received to the report
// file named by LP_PROBE_REPORT and exits with the code in LP_PROBE_EXIT. Everything it reads it
// reads through the wide calls and writes as UTF-8, so text in any language is reported whole:
//   arg=<each argument, as the C runtime split it>
//   cmdline=<the command line as the system gave it>
//   source=<the value of LAUNCHPACK_SOURCE>          (only when the variable is set)
//   sources=<how many entries of the environment block are named LAUNCHPACK_SOURCE, in any case>
//   wide=<the value of LP_PROBE_WIDE>                (only when it is set)
//   cwd=<working folder>
//   file=<each file below the working folder, relative, '/'-separated>
//   text=<file>:<its content>   (with LP_PROBE_TEXTS set: each such file of at most 64 bytes)
//   dacl=<the working folder's access list, in the system's text form (SDDL)>
// LP_PROBE_SLEEP_MS keeps it running for a while (to overlap two launchers).
// LP_PROBE_DIALOG names the launcher's progress window; its bar is reported as
//   progress=<position> of <upper end of the range>
//   title=<the window's caption>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The C runtime's splitter for the wide command line (the rules that gave argv).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              int* startInfo);

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &text[0], n, nullptr, nullptr);
  return text;
}

// A variable of the environment; false when it is not set.
bool Variable(const wchar_t* name, std::wstring& value) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return false;
  value.assign(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, &value[0], size);
  value.resize(n < size ? n : 0);
  return true;
}

// The access list of a file or folder as SDDL text ("D:P(A;OICI;FA;;;SY)..."), or "?" and the
// error code when it cannot be read.
std::string AccessList(const std::wstring& path) {
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size > 0 ? size : 1);
  char* text = nullptr;
  if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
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

}  // namespace

int main() {
  std::wstring value;
  if (Variable(L"LP_PROBE_SLEEP_MS", value))
    Sleep(static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)));
  std::wstring report;
  if (Variable(L"LP_PROBE_REPORT", report) && !report.empty()) {
    std::string out;
    int argc = 0;
    wchar_t** argv = nullptr;
    wchar_t** environment = nullptr;
    int startInfo = 0;
    __wgetmainargs(&argc, &argv, &environment, 0, &startInfo);
    for (int i = 0; i < argc; ++i) out += "arg=" + Utf8(argv[i]) + "\n";
    out += "cmdline=" + Utf8(GetCommandLineW()) + "\n";
    if (Variable(L"LAUNCHPACK_SOURCE", value)) out += "source=" + Utf8(value) + "\n";
    out += "sources=" + std::to_string(CountEntries(L"LAUNCHPACK_SOURCE")) + "\n";
    if (Variable(L"LP_PROBE_WIDE", value)) out += "wide=" + Utf8(value) + "\n";
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    out += "cwd=" + Utf8(cwd) + "\n";
    out += "dacl=" + AccessList(cwd) + "\n";
    std::vector<std::string> files, texts;
    const bool withTexts = Variable(L"LP_PROBE_TEXTS", value);
    std::error_code error;
    const std::filesystem::path root(cwd);
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      std::wstring relative = std::filesystem::relative(it->path(), root, error).wstring();
      std::replace(relative.begin(), relative.end(), L'\\', L'/');
      files.push_back(Utf8(relative));
      if (withTexts && it->file_size(error) <= 64) {
        std::string text(static_cast<size_t>(it->file_size(error)), '\0');
        FILE* in = _wfopen(it->path().c_str(), L"rb");
        if (in != nullptr) {
          text.resize(fread(&text[0], 1, text.size(), in));
          fclose(in);
        }
        texts.push_back("text=" + files.back() + ":" + text + "\n");
      }
    }
    std::sort(files.begin(), files.end());
    std::sort(texts.begin(), texts.end());
    for (const std::string& file : files) out += "file=" + file + "\n";
    for (const std::string& text : texts) out += text;
    if (Variable(L"LP_PROBE_DIALOG", value)) {
      HWND dialog = FindWindowW(nullptr, value.c_str());
      HWND bar = dialog != nullptr ? GetDlgItem(dialog, 1002) : nullptr;
      if (bar != nullptr)
        out +=
            "progress=" + std::to_string(SendMessageW(bar, WM_USER + 8 /* PBM_GETPOS */, 0, 0)) +
            " of " +
            std::to_string(SendMessageW(bar, WM_USER + 7 /* PBM_GETRANGE, upper end */, FALSE, 0)) +
            "\n";
      wchar_t caption[256] = {};
      if (dialog != nullptr && GetWindowTextW(dialog, caption, 256) > 0)
        out += "title=" + Utf8(caption) + "\n";
    }
    if (FILE* file = _wfopen(report.c_str(), L"wb")) {
      std::fwrite(out.data(), 1, out.size(), file);
      std::fclose(file);
    }
  }
  return Variable(L"LP_PROBE_EXIT", value)
             ? static_cast<int>(std::wcstoul(value.c_str(), nullptr, 0))
             : 0;
}
