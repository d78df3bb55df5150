#include "platform/file.h"
#include "platform/new_file.h"

namespace platform {

bool SetsNewFileAttributesByName(uint32_t attributes) {
  // Windows gives every file it creates the archive bit and nothing else, which is what files
  // packed by launchpack ask for. Setting it again would cost a reopen of the file by name.
  return attributes != kAttrArchive;
}

bool SetNewFileAttributes(const std::string& path, uint32_t attributes) {
  return !SetsNewFileAttributesByName(attributes) || SetAttributes(path, attributes);
}

}  // namespace platform
