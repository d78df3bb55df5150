#include "platform/file.h"
#include "platform/new_file.h"

namespace platform {

bool SetNewFileTimeAndAttributes(const std::string& path, uint16_t dosDate, uint16_t dosTime,
                                 uint32_t attributes) {
  // Time first: a read-only file still takes a new time, but the order keeps it obvious.
  bool ok = SetDosTime(path, dosDate, dosTime);
  return SetAttributes(path, attributes) && ok;
}

}  // namespace platform
