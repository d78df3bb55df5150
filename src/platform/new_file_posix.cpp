#include "platform/file.h"
#include "platform/new_file.h"

namespace platform {

bool SetsNewFileAttributesByName(uint32_t attributes) {
  // A new file is writable already; only the read-only bit has something to change. (Hidden,
  // system and archive have no meaning here.)
  return (attributes & kAttrReadOnly) != 0;
}

bool SetNewFileAttributes(const std::string& path, uint32_t attributes) {
  return !SetsNewFileAttributesByName(attributes) || SetAttributes(path, attributes);
}

}  // namespace platform
