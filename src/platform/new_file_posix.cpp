#include "platform/file.h"
#include "platform/new_file.h"

namespace platform {

bool SetNewFileTimeAndAttributes(const std::string& path, uint16_t dosDate, uint16_t dosTime,
                                 uint32_t attributes) {
  bool ok = SetDosTime(path, dosDate, dosTime);
  // A new file is writable already; only the read-only bit has something to change. (Hidden,
  // system and archive have no meaning here.) This spares two calls per extracted file.
  if (attributes & kAttrReadOnly) ok = SetAttributes(path, attributes) && ok;
  return ok;
}

}  // namespace platform
