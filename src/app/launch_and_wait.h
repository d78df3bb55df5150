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

// Returns the program's exit code, or the system error code when it could not be started.
int LaunchAndWait(const std::string& program, const std::string& arguments,
                  const std::string& workingFolder, int wait, int show);

// Called once at start by a console launcher: from then on the program is given the launcher's
// standard handles (a console, or pipes and files redirected by the caller) and inherits them.
void PassStandardHandles();
