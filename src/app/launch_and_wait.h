// Starting the extracted program and waiting for it while the launcher's windows stay alive.
#pragma once

#include <string>

// Show states for `show`: 0 normal, 1 minimised, 2 maximised, anything else hidden.
// Returns the program's exit code, or the system error code when it could not be started.
int LaunchAndWait(const std::string& program, const std::string& arguments,
                  const std::string& workingFolder, int wait, int show);
