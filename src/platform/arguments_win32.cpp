#include "platform/arguments.h"

#include "platform/wide.h"

// The C runtime's splitter for the wide command line: the rules of the 8-bit one, which filled
// __argv. Its last parameter points at the runtime's start-up information (one int, the new-handler
// mode); 0 leaves the mode as it is.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              int* startInfo);

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int startInfo = 0;
  std::vector<std::string> arguments;
  if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) < 0 || wide == nullptr) {
    // Out of memory inside the runtime: the 8-bit arguments are all there is.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
  }
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  return arguments;
}

}  // namespace platform
