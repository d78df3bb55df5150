// The one error type of the packer: a message that already names the file it is about.
#pragma once

#include <stdexcept>
#include <string>

namespace pack {

class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& message) : std::runtime_error(message) {}
};

// "FILE: what went wrong", the shape of every error line the tool prints.
inline PackError ErrorAbout(const std::string& file, const std::string& what) {
  return PackError(file + ": " + what);
}

}  // namespace pack
