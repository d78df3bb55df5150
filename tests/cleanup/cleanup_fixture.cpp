/*
 * Builds and lists folder trees, runs a helper process that keeps files open, creates message-only
 * windows whose messages a test can watch, and makes or removes folder links. Under Wine it falls
 * back on host commands when the Windows calls do not take effect. FileHolder and the helper
 * program talk through two manual-reset named events whose names share a stem: the helper signals
 * the first once its files are open and exits when the second is set. TestWindow subclasses its
 * window and keeps its own object pointer in the window's user data, so the static procedure can
 * find the object. The link helpers convert paths with HostPath and run host commands through
 * RunHost, which polls a condition instead of trusting the process handle.
 */
#include "cleanup_fixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/test_support.h"

namespace cleanup_testing {

namespace {

constexpr char kWindowClass[] = "CleanupTestWindow";

void CreateFolders(const std::string& path) {
  for (size_t slash = path.find('\\', 3); slash != std::string::npos;
       slash = path.find('\\', slash + 1))
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  CreateDirectoryA(path.c_str(), nullptr);
}

// relative is either empty or ends in a backslash, so the pattern searches inside that folder. A
// folder is pushed with a trailing backslash before its contents. A reparse point is listed but
// not entered, so the walk stays inside the tree.
void ListInto(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((root + "\\" + relative + "*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = data.cFileName;
    // continue in a do-while jumps to the condition, so FindNextFileA still advances past these
    // entries.
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(relative + name + "\\");
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        ListInto(root, relative + name + "\\", out);
    } else {
      out.push_back(relative + name);
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

// Starts a host program under Wine (Wine runs ELF executables directly) and waits until
// done(), for at most ten seconds: the process handle Wine gives back for a host program does
// not reliably report its end or its exit code.
bool RunHost(const std::string& program, std::string commandLine,
             const std::function<bool()>& done) {
  // Both handles are closed at once because the wait is done by polling done(). That is at most
  // 200 rounds of 50 ms, then one last check that gives the result.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 200 && !done(); ++i) Sleep(50);
  return done();
}

// The host path of a Windows path, when running under Wine.
std::string HostPath(const std::string& path) {
  using Converter = char*(CDECL*)(LPCWSTR);
  // The export exists only under Wine; on Windows the lookup gives null and the empty result tells
  // callers that no host path is available.
  auto convert = reinterpret_cast<Converter>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::string();
  // One wide character per input byte is enough, since a byte never becomes more than one UTF-16
  // unit. The buffer is then cut to the count actually converted, which is zero if the conversion
  // fails.
  std::wstring wide(path.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, path.c_str(),
                                                      static_cast<int>(path.size()), wide.data(),
                                                      static_cast<int>(wide.size()))));
  char* host = convert(wide.c_str());
  if (host == nullptr) return std::string();
  std::string result = host;
  // The returned buffer is copied before it is released with HeapFree on the process heap.
  HeapFree(GetProcessHeap(), 0, host);
  return result;
}

bool IsLink(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out first; otherwise a missing
  // path would count as a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeTree(const std::string& root, const std::vector<std::string>& paths) {
  for (const std::string& relative : paths) {
    std::string full = root + "\\" + relative;
    // A trailing backslash marks a folder: it is stripped and the whole chain is created. A file
    // instead gets its parent chain, then a body holding its relative path. For example,
    // A\B\b1.txt creates root\A and root\A\B, then writes the file.
    if (full.back() == '\\') {
      full.pop_back();
      CreateFolders(full);
      continue;
    }
    size_t slash = full.rfind('\\');
    CreateFolders(full.substr(0, slash));
    testing_support::WriteText(full, relative);
  }
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  ListInto(root, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

FileHolder::FileHolder(const std::vector<std::string>& paths) {
  // The process id and a per-process counter keep event names apart between holders in one test
  // process and between test processes running at the same time.
  static int serial = 0;
  const std::string stem =
      "cleanup-holder-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
  // Both events are manual-reset and start unset, so a signal is not lost if nobody is waiting at
  // the moment it is set.
  m_ready = CreateEventA(nullptr, TRUE, FALSE, (stem + "-ready").c_str());
  m_release = CreateEventA(nullptr, TRUE, FALSE, (stem + "-release").c_str());
  const std::string program = testing_support::BuildPath(LP_FILE_HOLDER);
  // The quoted program, the two event names, then each quoted path: the argument order the helper
  // reads.
  std::string commandLine = "\"" + program + "\" " + stem + "-ready " + stem + "-release";
  for (const std::string& path : paths) commandLine += " \"" + path + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &m_process))
    return;
  HANDLE waits[] = {m_ready, m_process.hProcess};
  // Waits up to 20 s for either the ready event or the helper's exit. Only the ready event, index
  // 0, counts as holding. A helper that quits early, for example because a file could not be
  // opened, returns WAIT_OBJECT_0 + 1.
  m_holding = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

FileHolder::~FileHolder() {
  if (m_process.hProcess != nullptr) {
    // Asks the helper to close its files and exit. It is forced down only if it has not ended
    // within 10 s.
    SetEvent(m_release);
    if (WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0)
      TerminateProcess(m_process.hProcess, 1);
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
  }
  CloseHandle(m_ready);
  CloseHandle(m_release);
}

TestWindow::TestWindow(const char* className) {
  // A function-local static registers the class once per process. The result is ignored because
  // creation fails and throws if the class is missing.
  static const bool registered = [] {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassA(&windowClass) != 0;
  }();
  (void)registered;
  // HWND_MESSAGE as parent makes the window message-only. A given class name, such as STATIC or a
  // progress bar, yields a real system control.
  m_window = CreateWindowExA(0, className ? className : kWindowClass, "", 0, 0, 0, 100, 20,
                             HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (m_window == nullptr) throw std::runtime_error("cannot create a message-only window");
  // The user data is set before the procedure is swapped, so Procedure finds its object from the
  // first message it handles.
  SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The old procedure is kept so that every message still reaches the control's own handling: a
  // STATIC keeps storing its text and a progress bar its position.
  m_original = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TestWindow::Procedure)));
}

TestWindow::~TestWindow() {
  // The original procedure is restored first, so messages sent while the window is destroyed no
  // longer reach onMessage.
  SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_original));
  DestroyWindow(m_window);
}

std::string TestWindow::Text() const {
  // The text is cut at 511 characters. The zeroed buffer gives an empty string if the call fails.
  char text[512] = {};
  GetWindowTextA(m_window, text, sizeof text);
  return text;
}

LRESULT CALLBACK TestWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self != nullptr && self->onMessage) self->onMessage(message, wParam, lParam);
  // Without an object in the user data, messages go straight to DefWindowProcA.
  WNDPROC original = self != nullptr ? self->m_original : DefWindowProcA;
  return CallWindowProcA(original, window, message, wParam, lParam);
}

bool MakeFolderLink(const std::string& link, const std::string& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // Wine reports success here without making anything, hence the check that follows.
  CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  if (IsLink(link)) return true;
  // A real folder may have been left where the link should be. RemoveDirectoryA clears it only
  // when it is empty, before the host link is tried.
  RemoveDirectoryA(link.c_str());
  const std::string hostLink = HostPath(link);
  const std::string hostTarget = HostPath(target);
  if (hostLink.empty() || hostTarget.empty()) return false;
  // ln -s takes the target first and the link second. RunHost then waits until Windows reports the
  // path as a reparse point.
  return RunHost("Z:\\bin\\ln", "ln -s \"" + hostTarget + "\" \"" + hostLink + "\"",
                 [&] { return IsLink(link); });
}

void RemoveFolderLink(const std::string& link) {
  // A directory search sees the link even when its target is gone.
  auto present = [&] {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(link.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
  };
  // Done when nothing is there, or when RemoveDirectoryA removes the link entry itself, leaving
  // its target alone.
  if (!present() || RemoveDirectoryA(link.c_str())) return;
  const std::string hostLink = HostPath(link);
  // Otherwise the host path is removed with rm -f, and RunHost waits until a directory search no
  // longer sees it.
  if (!hostLink.empty())
    RunHost("Z:\\bin\\rm", "rm -f \"" + hostLink + "\"", [&] { return !present(); });
}

}  // namespace cleanup_testing
