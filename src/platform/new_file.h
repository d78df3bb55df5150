// Finishing touches for a file this process has just created and written.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Gives a file this process has just created (File::Create) and closed the Windows attribute
// bits, as SetAttributes does, but skips the call when the new file has them already. False when
// they could not be set.
bool SetNewFileAttributes(const std::string& path, uint32_t attributes);

// True when SetNewFileAttributes has something to set, by the file's name.
bool SetsNewFileAttributesByName(uint32_t attributes);

}  // namespace platform
