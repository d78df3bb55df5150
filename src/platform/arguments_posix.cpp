/*
 * Copies argv as given into strings, turning a null entry into empty text.
 */
#include "platform/arguments.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return arguments;
}

}  // namespace platform
