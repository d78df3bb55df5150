#include "extract/name_check.h"

#include <cstdint>
#include <map>

#include "bytes/utf8.h"

namespace name_check {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// One character of UTF-8 text at `i`: its code point and length. A byte that starts no valid
// sequence is a character of its own (its value as the code point, length 1).
uint32_t Decode(const std::string& text, size_t i, size_t& length) {
  uint32_t cp;
  if (utf8::Decode(text, i, cp, length)) return cp;
  length = 1;
  return static_cast<unsigned char>(text[i]);
}

// Capital/small pairs at even/odd code points (capital first), or odd/even.
uint32_t EvenCapital(uint32_t c) { return (c & 1) ? c : c + 1; }
uint32_t OddCapital(uint32_t c) { return (c & 1) ? c + 1 : c; }

// The simple case folding of Unicode for the scripts names use most; other characters stay.
uint32_t Fold(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x3BC;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
  }
  if (c < 0x180) {  // Latin Extended-A
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    if ((c >= 0x139 && c <= 0x148) || c >= 0x179) return OddCapital(c);
    return EvenCapital(c);
  }
  if (c >= 0x345 && c < 0x400) {  // Greek and Coptic
    switch (c) {
      case 0x345:
        return 0x3B9;
      case 0x370:
      case 0x372:
      case 0x376:
        return c + 1;
      case 0x37F:
        return 0x3F3;
      case 0x386:
        return 0x3AC;
      case 0x38C:
        return 0x3CC;
      case 0x38E:
      case 0x38F:
        return c + 63;
      case 0x3C2:
        return 0x3C3;
      case 0x3CF:
        return 0x3D7;
      case 0x3D0:
        return 0x3B2;
      case 0x3D1:
      case 0x3F4:
        return 0x3B8;
      case 0x3D5:
        return 0x3C6;
      case 0x3D6:
        return 0x3C0;
      case 0x3F0:
        return 0x3BA;
      case 0x3F1:
        return 0x3C1;
      case 0x3F5:
        return 0x3B5;
      case 0x3F7:
      case 0x3FA:
        return c + 1;
      case 0x3F9:
        return 0x3F2;
      default:
        break;
    }
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x3D8 && c <= 0x3EF) return EvenCapital(c);
    if (c >= 0x3FD) return c - 0x3FD + 0x37B;
    return c;
  }
  if (c >= 0x400 && c < 0x530) {  // Cyrillic and its supplement
    if (c <= 0x40F) return c + 80;
    if (c <= 0x42F) return c + 32;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return OddCapital(c);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0)
      return EvenCapital(c);
    return c;
  }
  return c;
}

// Characters as Windows counts them: UTF-16 units.
size_t WindowsLength(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0, n = 0; i < text.size(); i += n) count += Decode(text, i, n) >= 0x10000 ? 2 : 1;
  return count;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The components of a name; `absolute` tells whether it starts at a root or a drive.
std::vector<std::string> Split(const std::string& name, bool& absolute) {
  absolute = (!name.empty() && IsSeparator(name[0])) || (name.size() >= 2 && name[1] == ':');
  std::string body = name;
  if (!body.empty() && IsSeparator(body.back())) body.pop_back();  // a folder entry
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < body.size() && !IsSeparator(body[end])) ++end;
    // "a/./b" is "a/b" wherever it is extracted.
    if (end - start != 1 || body[start] != '.') parts.push_back(body.substr(start, end - start));
    if (end == body.size()) return parts;
    start = end + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace

bool IsDeviceName(const std::string& component) {
  size_t end = component.find('.');
  if (end == std::string::npos) end = component.size();
  while (end > 0 && component[end - 1] == ' ') --end;
  std::string base;
  for (size_t i = 0; i < end; ++i) base += Upper(component[i]);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
    return false;
  const std::string digit = base.substr(3);
  if (digit.size() == 1) {
    const auto d = static_cast<unsigned char>(digit[0]);
    // ASCII digits, or the superscripts one to three as a single Latin-1 (ANSI) byte.
    return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string ComponentProblem(const std::string& component) {
  if (component.empty()) return "the name has an empty component";
  if (component.find_first_not_of(". ") == std::string::npos)
    return "the name has a '" + component + "' component, which leaves its folder";
  for (char ch : component) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    if (std::string("<>:\"|?*").find(ch) != std::string::npos)
      return std::string("the name holds '") + ch + "', which Windows does not allow";
  }
  if (component.back() == '.' || component.back() == ' ')
    return "the name ends in a dot or a space, which Windows drops";
  if (IsDeviceName(component)) return "the name is a device name on Windows";
  if (WindowsLength(component) > kMaxComponent)
    return "the name has a component of " + std::to_string(WindowsLength(component)) +
           " characters; Windows allows " + std::to_string(kMaxComponent);
  return {};
}

std::string NameProblem(const std::string& name) {
  bool absolute = false;
  std::vector<std::string> parts = Split(name, absolute);
  if (absolute) return "the name is absolute; it must be relative to the extraction folder";
  if (parts.empty()) return "the name is empty";
  for (const std::string& part : parts) {
    std::string problem = ComponentProblem(part);
    if (!problem.empty()) return problem;
  }
  size_t length = WindowsLength(Join(parts, parts.size()));
  if (length > kMaxPath)
    return "the name is " + std::to_string(length) + " characters long; Windows allows " +
           std::to_string(kMaxPath);
  return {};
}

std::string FoldCase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    uint32_t cp = Decode(text, i, n);
    if (n == 1 && cp >= 0x80) {
      out += text[i];  // not UTF-8: the byte as it is
    } else {
      utf8::Append(Fold(cp), out);
    }
  }
  return out;
}

std::vector<Problem> CheckEntries(const std::vector<Entry>& entries) {
  struct Seen {
    std::string name;  // as the first entry spelled it
    bool isFolder;
  };
  std::map<std::string, Seen> seen;  // folded path ('/' separators) -> what is there
  std::vector<Problem> problems;
  for (size_t index = 0; index < entries.size(); ++index) {
    const Entry& entry = entries[index];
    std::string problem = NameProblem(entry.name);
    bool absolute = false;
    std::vector<std::string> parts = Split(entry.name, absolute);
    std::vector<std::string> folded;
    for (const std::string& part : parts) folded.push_back(FoldCase(part));
    // Every folder above the entry, then the entry itself.
    for (size_t depth = 1; problem.empty() && depth <= parts.size(); ++depth) {
      const bool isFolder = depth < parts.size() || entry.isFolder;
      const std::string key = Join(folded, depth);
      const std::string spelled = Join(parts, depth);
      auto it = seen.find(key);
      if (it == seen.end()) {
        seen.emplace(key, Seen{spelled, isFolder});
      } else if (isFolder && it->second.isFolder) {
        // Folders merge, whatever their case.
      } else if (isFolder || it->second.isFolder) {
        problem = (isFolder ? "needs a folder " + spelled + " where the archive has a file "
                            : "is a file where the archive has a folder ") +
                  it->second.name;
      } else if (it->second.name == spelled) {
        problem = "appears twice in the archive";
      } else {
        problem = "differs from " + it->second.name +
                  " only in case; Windows would keep only one of them";
      }
    }
    if (!problem.empty()) problems.push_back({index, problem});
  }
  return problems;
}

size_t Utf8Length(const std::string& text, size_t i) {
  size_t length = 0;
  const uint32_t cp = Decode(text, i, length);
  return length == 1 && cp >= 0x80 ? 0 : length;
}

std::string RunProblem(const std::string& run) {
  if (run.empty()) return {};
  bool absolute = false;
  std::vector<std::string> parts = Split(run, absolute);
  if (absolute || IsSeparator(run.back()))
    return "does not name a file inside the extraction folder";
  for (const std::string& part : parts)
    if (part.empty() || part.find_first_not_of(". ") == std::string::npos)
      return "does not name a file inside the extraction folder";
  return {};
}

}  // namespace name_check
