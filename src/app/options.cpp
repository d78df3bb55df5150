#include "app/options.h"

#include "platform/codepage.h"
#include "platform/file.h"

std::string FindOption(const std::vector<std::string>& arguments, const std::string& option) {
  const std::string wanted = platform::UpperCase(option);
  for (const std::string& argument : arguments)
    if (platform::UpperCase(argument).find(wanted) != std::string::npos) return argument;
  return std::string();
}

std::string BaseFolderOption(const std::vector<std::string>& arguments) {
  std::string found = FindOption(arguments, "/T:");
  if (found.empty()) return std::string();
  // Whatever the first three characters are: the option need not start the argument.
  std::string value = found.substr(3);
  if (!platform::PathExists(value)) return std::string();
  while (!value.empty() && value.back() == '\\') value.pop_back();
  return value;
}
