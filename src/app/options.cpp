#include "app/options.h"

#include "platform/codepage.h"
#include "platform/file.h"

std::string FindOption(const std::vector<std::string>& arguments, const std::string& option) {
  const std::string wanted = platform::UpperCase(option);
  const bool takesValue = !wanted.empty() && wanted.back() == ':';
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string argument = platform::UpperCase(arguments[i]);
    const bool hit =
        takesValue ? argument.compare(0, wanted.size(), wanted) == 0 : argument == wanted;
    if (hit) return arguments[i];
  }
  return std::string();
}

std::string BaseFolderOption(const std::vector<std::string>& arguments) {
  const std::string option = "/T:";
  const std::string found = FindOption(arguments, option);
  if (found.empty()) return std::string();
  const std::string value = found.substr(option.size());
  if (value.empty() || !platform::PathExists(value)) return std::string();
  // The clean-up deletes only below an absolute path written with backslashes; a relative or
  // forward-slash base would leave the whole extracted tree behind.
  std::string folder = platform::FullPath(value);
  while (!folder.empty() && folder.back() == platform::kPathSeparator) folder.pop_back();
  return folder;
}
