#include "app/command_line.h"

std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string BuildArgumentText(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 1; i < arguments.size(); ++i) {
    text += QuoteArgument(arguments[i]);
    text += ' ';
  }
  return text;
}

std::string SfxSourceArgument(const std::string& modulePath) {
  return "\"SFXSOURCE:" + modulePath + "\"";
}

std::string BuildCommandLine(const std::string& program, const std::string& arguments) {
  if (arguments.empty()) return program;
  return "\"" + program + "\" " + arguments;
}
