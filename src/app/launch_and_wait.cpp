#include "app/launch_and_wait.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "app/command_line.h"
#include "platform/wide.h"

namespace {

WORD ShowState(int show) {
  switch (show) {
    case kShowNormal:
      return SW_SHOW;
    case kShowMinimised:
      return SW_MINIMIZE;
    case kShowMaximised:
      return SW_SHOWMAXIMIZED;
    default:
      return SW_HIDE;
  }
}

// CreateProcess takes at most 32,767 characters, the terminating zero included.
constexpr size_t kMaxCommandLine = 32767;

// Clicks and mouse movement on the launcher's own windows are dropped while the program runs;
// everything else (painting, keyboard, timers) is handled.
void DrainMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) > 0) {
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONUP)
      continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool passStandardHandles = false;
void* handedToProgram = nullptr;

// The launcher's standard handles as the program is given them: each one that is there, as a
// duplicate the program can inherit. What a caller hands over need not be inheritable (a parent
// that gives its own handles without inheritance, a service, Wine started from a shell), or valid,
// or present at all; a handle that cannot be passed is left out, and the run goes on.
class StandardHandles {
 public:
  StandardHandles() {
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      const HANDLE own = GetStdHandle(which[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
        m_handles[i] = copy;
    }
  }
  ~StandardHandles() {
    for (HANDLE handle : m_handles)
      if (handle != nullptr) CloseHandle(handle);
  }
  StandardHandles(const StandardHandles&) = delete;
  StandardHandles& operator=(const StandardHandles&) = delete;
  HANDLE Input() const { return m_handles[0]; }
  HANDLE Output() const { return m_handles[1]; }
  HANDLE Error() const { return m_handles[2]; }

 private:
  HANDLE m_handles[3] = {nullptr, nullptr, nullptr};
};

// The attribute list that restricts what a started program inherits to one handle.
class InheritOnly {
 public:
  explicit InheritOnly(HANDLE handle) : m_handle(handle) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_buffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_buffer.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    m_list = list;
    if (!UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &m_handle,
                                   sizeof m_handle, nullptr, nullptr)) {
      DeleteProcThreadAttributeList(m_list);
      m_list = nullptr;
    }
  }
  ~InheritOnly() {
    if (m_list != nullptr) DeleteProcThreadAttributeList(m_list);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return m_list; }

 private:
  HANDLE m_handle;
  std::vector<unsigned char> m_buffer;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

struct FreeEnvironment {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

// The launcher's environment with `variable` put in, in `block`; 0, or the system error code.
DWORD ProgramEnvironment(const ProgramVariable& variable, std::wstring& block) {
  const std::unique_ptr<wchar_t, FreeEnvironment> own(GetEnvironmentStringsW());
  if (!own) return GetLastError();
  block =
      EnvironmentWith(own.get(), platform::Widen(variable.name), platform::Widen(variable.value));
  return 0;
}

}  // namespace

void PassStandardHandles() { passStandardHandles = true; }

void HandToProgram(void* handle) { handedToProgram = handle; }

int LaunchAndWait(const std::string& program, const std::string& arguments,
                  const std::string& workingFolder, int wait, int show,
                  const ProgramVariable* variable) {
  STARTUPINFOEXW startupEx{};
  STARTUPINFOW& startup = startupEx.StartupInfo;
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = ShowState(show);
  // Besides the folder's lock (HandToProgram) and the copies of its standard handles the launcher
  // opens nothing of its own for inheritance, so the program inherits only those and what the
  // launcher was itself given for inheritance by its caller.
  std::unique_ptr<StandardHandles> standard;
  if (passStandardHandles) {
    standard = std::make_unique<StandardHandles>();
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = standard->Input();
    startup.hStdOutput = standard->Output();
    startup.hStdError = standard->Error();
  }

  const std::wstring commandLine = platform::Widen(BuildCommandLine(program, arguments));
  if (commandLine.size() + 1 > kMaxCommandLine) return ERROR_FILENAME_EXCED_RANGE;
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  const std::wstring folder = platform::Widen(workingFolder);

  DWORD flags = NORMAL_PRIORITY_CLASS;
  std::wstring environment;
  if (variable != nullptr) {
    if (const DWORD error = ProgramEnvironment(*variable, environment))
      return static_cast<int>(error);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  // The folder's lock goes to the program. A console launcher's program inherits whatever the
  // launcher was given already, the lock among it; a GUI launcher's inherits the lock alone.
  BOOL inherit = passStandardHandles ? TRUE : FALSE;
  std::unique_ptr<InheritOnly> only;
  if (handedToProgram != nullptr && !passStandardHandles) {
    only = std::make_unique<InheritOnly>(static_cast<HANDLE>(handedToProgram));
    if (only->List() != nullptr) {
      startupEx.lpAttributeList = only->List();
      startup.cb = sizeof startupEx;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      inherit = TRUE;
    }
  }

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, inherit, flags,
                      variable != nullptr ? &environment[0] : nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return static_cast<int>(GetLastError());
  CloseHandle(process.hThread);
  standard.reset();

  if (wait && passStandardHandles) {
    // A console launcher has no window whose messages could wait: it needs no message queue,
    // which under Wine would tie it to a display.
    WaitForSingleObject(process.hProcess, INFINITE);
  } else if (wait) {
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1)
      DrainMessages();
  }

  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
