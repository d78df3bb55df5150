// Starting the extracted program and waiting for it while the launcher's windows stay alive.
#pragma once

#include <string>

// Values of `wait`.
constexpr int kReturnAtOnce = 0;
constexpr int kWaitForProgram = 1;
// Show states for `show`: anything else hides the program's window.
constexpr int kShowNormal = 0;
constexpr int kShowMinimised = 1;
constexpr int kShowMaximised = 2;

// A variable set for the started program alone. The program gets the launcher's environment
// (in full, as UTF-16, so no value is bent into the code page) with this variable in place of any
// of that name; the launcher's own environment is not touched.
struct ProgramVariable {
  std::string name;
  std::string value;  // in the system's code page, as the launcher's own path is
};

// Returns the program's exit code, or the system error code when it could not be started.
// Without `variable` the program inherits the launcher's environment as it is.
int LaunchAndWait(const std::string& program, const std::string& arguments,
                  const std::string& workingFolder, int wait, int show,
                  const ProgramVariable* variable = nullptr);

// A handle that the next programs started inherit, and only it (besides the standard handles of a
// console launcher): the extraction folder's lock, so that the folder counts as in use for as long
// as the program runs, even when the launcher is gone. Null: nothing more is inherited.
void HandToProgram(void* handle);

// Called once at start by a console launcher: from then on the program is given the launcher's
// standard handles (a console, or pipes and files redirected by the caller) as inheritable copies,
// those the launcher has (a missing or invalid one is left out), and inherits what the launcher
// was given for inheritance. The wait then takes no window messages: a console launcher has none.
void PassStandardHandles();
