// Facts about the running tool and its machine that the packer needs.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// True when standard error goes to a terminal (where a progress bar makes sense).
bool StandardErrorIsTerminal();
// The full path of the running executable, or empty text when it cannot be found.
std::string ExecutablePath();
// Fills `buffer` from the system's cryptographic random source. False when that fails.
bool SecureRandomBytes(void* buffer, size_t size);
// The number of processors this process may run on (at least 1).
unsigned ProcessorCount();

}  // namespace platform
