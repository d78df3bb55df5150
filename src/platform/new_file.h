// Finishing touches for a file this process has just created and written.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Sets the last-write time (DOS date and time read as local time; last access now) and the
// Windows attribute bits of a file this process has just created, as SetDosTime and
// SetAttributes do, but without the calls a freshly created file does not need. False when
// either could not be set.
bool SetNewFileTimeAndAttributes(const std::string& path, uint16_t dosDate, uint16_t dosTime,
                                 uint32_t attributes);

}  // namespace platform
