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

std::string ProgramArguments(const std::vector<std::string>& arguments,
                             const std::string& modulePath, SourceIn source) {
  std::string text = BuildArgumentText(arguments);
  if (source != SourceIn::kEnvironment) return text + SfxSourceArgument(modulePath);
  if (!text.empty()) text.pop_back();  // the space after the last argument
  return text;
}

std::string BuildCommandLine(const std::string& program, const std::string& arguments) {
  const std::string quoted = "\"" + program + "\"";
  return arguments.empty() ? quoted : quoted + " " + arguments;
}

namespace {

wchar_t AsciiUpper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// The name of an entry: the text before its first '=' after the first character (an entry such
// as "=C:=C:\\work" is named "=C:").
std::wstring EntryName(const std::wstring& entry) {
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring::npos ? entry.size() : equals);
}

// Below zero, zero or above zero as `a` sorts before, with or after `b`, case-blind (ASCII).
int CompareNames(const std::wstring& a, const std::wstring& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const wchar_t x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

std::wstring EnvironmentWith(const wchar_t* block, const std::wstring& name,
                             const std::wstring& value) {
  const std::wstring added = name + L"=" + value;
  std::wstring out;
  bool placed = false;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    const std::wstring text = entry;
    entry += text.size() + 1;
    const int order = CompareNames(EntryName(text), name);
    if (order == 0) continue;  // the variable of that name the launcher has: replaced
    if (order > 0 && !placed) {
      out += added;
      out += L'\0';
      placed = true;
    }
    out += text;
    out += L'\0';
  }
  if (!placed) {
    out += added;
    out += L'\0';
  }
  out += L'\0';
  return out;
}
