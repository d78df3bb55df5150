// Leaving no half-written file behind when the user stops the tool (Ctrl-C, SIGTERM).
#pragma once

#include <string>

namespace platform {

// Until DisarmInterrupt: POSIX removes `path` when SIGINT, SIGTERM or SIGHUP arrives and then
// ends the process as the signal would; Windows notes Ctrl-C or Ctrl-Break (InterruptRequested),
// and the writer stops and removes the file itself. One path at a time.
void RemoveOnInterrupt(const std::string& path);
void DisarmInterrupt();
// True once an interrupt was asked for while armed (always false on POSIX, where the signal
// ends the process).
bool InterruptRequested();

}  // namespace platform
