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

int LaunchAndWait(const std::string& program, const std::string& arguments,
                  const std::string& workingFolder, int wait, int show,
                  const ProgramVariable* variable) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = ShowState(show);
  // The launcher opens nothing of its own for inheritance, so the program inherits only what the
  // launcher was itself given by its caller: its standard handles among them.
  if (passStandardHandles) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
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

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, passStandardHandles ? TRUE : FALSE,
                      flags, variable != nullptr ? &environment[0] : nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return static_cast<int>(GetLastError());
  CloseHandle(process.hThread);

  if (wait) {
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1)
      DrainMessages();
  }

  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
