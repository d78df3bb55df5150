// The one error type of the packer: a message that already names the file it is about.
#pragma once

#include <stdexcept>
#include <string>

#include "pack/archive_check.h"

namespace pack {

// Names in the message may hold anything a file name can: control characters are escaped so
// that printing it cannot steer the terminal.
class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& message) : std::runtime_error(Printable(message)) {}
};

// "FILE: what went wrong", the shape of every error line the tool prints.
inline PackError ErrorAbout(const std::string& file, const std::string& what) {
  return PackError(file + ": " + what);
}

}  // namespace pack
