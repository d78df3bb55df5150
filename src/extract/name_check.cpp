#include "extract/name_check.h"

#include <algorithm>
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

struct UpcaseRange {
  uint16_t first;
  uint16_t last;
  uint8_t step;    // the mappings are at every code point (1) or every other one (2)
  int32_t offset;  // added to a code point to give its capital
};

#include "upcase_table.inc"

// The character as Windows compares names: each UTF-16 unit goes to its simple uppercase
// mapping. Characters beyond the Basic Multilingual Plane are two units (surrogates), which the
// table leaves alone, so they stay as they are.
uint32_t Fold(uint32_t c) {
  if (c >= 0x10000) return c;
  const UpcaseRange* end = kUpcaseRanges + sizeof kUpcaseRanges / sizeof kUpcaseRanges[0];
  const UpcaseRange* range = std::upper_bound(
      kUpcaseRanges, end, c, [](uint32_t code, const UpcaseRange& r) { return code < r.first; });
  if (range == kUpcaseRanges) return c;
  --range;
  if (c > range->last || (c - range->first) % range->step != 0) return c;
  return static_cast<uint32_t>(static_cast<int32_t>(c) + range->offset);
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

// The characters of a name as Windows makes up a short (8.3) name from it: capitals, with the
// characters a short name cannot hold as '_'; spaces and dots (all but the one before the
// extension, which the caller has split off) dropped. Zero stands for a character outside ASCII,
// which goes through the OEM code page and may come out as anything.
std::vector<uint32_t> ShortNameCharacters(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    const uint32_t c = Decode(text, i, n);
    if (c == ' ' || c == '.') continue;
    if (c >= 0x80)
      out.push_back(0);
    else if (std::string("+,;=[]").find(static_cast<char>(c)) != std::string::npos)
      out.push_back('_');
    else
      out.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return out;
}

// True when `part` (in capitals) may be how the characters `from` begin a short name.
bool Begins(const std::vector<uint32_t>& part, const std::vector<uint32_t>& from) {
  if (part.size() > from.size()) return false;
  for (size_t i = 0; i < part.size(); ++i)
    if (from[i] != 0 && part[i] != 0 && part[i] != from[i]) return false;
  return true;
}

bool IsHexDigit(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A name split before its extension: the last dot, leading dots left out when asked.
void SplitExtension(const std::string& name, bool skipLeadingDots, std::string& base,
                    std::string& extension) {
  const size_t start = skipLeadingDots ? std::min(name.find_first_not_of('.'), name.size()) : 0;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) {
    base = name.substr(start);
    extension.clear();
  } else {
    base = name.substr(start, dot - start);
    extension = name.substr(dot + 1);
  }
}

// True when `name` is a short name as it stands, so Windows gives it no other.
bool FitsShortName(const std::string& name) {
  std::string base, extension;
  SplitExtension(name, false, base, extension);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      base.find('.') != std::string::npos)
    return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == ' ' || std::string("+,;=[]").find(ch) != std::string::npos) return false;
  }
  return true;
}

// Whether Windows may give `other` the short name `alias` (a short-name alias form): its
// extension's first three characters, and either the first characters of its name or, once
// several names share those, two of them and four hexadecimal digits.
bool MayBeShortNameOf(const std::string& alias, const std::string& other) {
  if (FitsShortName(other)) return false;
  std::string aliasBase, aliasExtension;
  SplitExtension(alias, false, aliasBase, aliasExtension);
  std::vector<uint32_t> head = ShortNameCharacters(aliasBase.substr(0, aliasBase.rfind('~')));
  std::vector<uint32_t> extension = ShortNameCharacters(aliasExtension);
  // Whether a name starting with dots has them in its short name's extension varies; both count.
  for (bool skipLeadingDots : {false, true}) {
    std::string base, otherExtension;
    SplitExtension(other, skipLeadingDots, base, otherExtension);
    std::vector<uint32_t> tail = ShortNameCharacters(otherExtension);
    if (tail.size() > 3) tail.resize(3);
    if (tail.size() != extension.size() || !Begins(extension, tail)) continue;
    std::vector<uint32_t> start = ShortNameCharacters(base);
    if (Begins(head, start)) return true;
    if (head.size() >= 4 && head.size() <= 6 &&
        std::all_of(head.end() - 4, head.end(), IsHexDigit) &&
        Begins(std::vector<uint32_t>(head.begin(), head.end() - 4), start))
      return true;
  }
  return false;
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

bool IsShortNameAliasForm(const std::string& component) {
  std::string base, extension;
  SplitExtension(component, false, base, extension);
  if (base.find('.') != std::string::npos || WindowsLength(base) > 8 ||
      WindowsLength(extension) > 3 || component.find(' ') != std::string::npos)
    return false;
  const size_t tilde = base.rfind('~');
  return tilde != std::string::npos && tilde + 1 < base.size() &&
         base.find_first_not_of("0123456789", tilde + 1) == std::string::npos;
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

namespace {

// Entries with a component of the short-name alias form that Windows may have given another name
// in the same folder, whichever comes first: on Windows one opens the other. Each such component
// counts once, against the first entry that has it; entries refused already stay as they are.
void AddShortNameClashes(const std::vector<Entry>& entries, std::vector<Problem>& problems) {
  std::vector<bool> refused(entries.size());
  for (const Problem& p : problems) refused[p.index] = true;
  struct Component {
    size_t entry;
    std::string folder;  // folded path of the folder it is in
    std::string name;    // as spelled
  };
  std::vector<Component> components;
  std::map<std::string, std::map<std::string, std::string>> folders;  // folded folder -> names
  for (size_t index = 0; index < entries.size(); ++index) {
    if (refused[index]) continue;
    bool absolute = false;
    std::vector<std::string> parts = Split(entries[index].name, absolute);
    std::string folder;
    for (const std::string& part : parts) {
      const std::string folded = FoldCase(part);
      if (folders[folder].emplace(folded, part).second && IsShortNameAliasForm(part))
        components.push_back({index, folder, part});
      folder += "/" + folded;
    }
  }
  const size_t refusedBefore = problems.size();
  for (const Component& c : components) {
    if (refused[c.entry]) continue;
    const std::string folded = FoldCase(c.name);
    for (const auto& [otherFolded, other] : folders[c.folder]) {
      if (otherFolded == folded || !MayBeShortNameOf(c.name, other)) continue;
      problems.push_back({c.entry, "has the form of a short (8.3) name Windows may give " + other +
                                       " beside it, so that one would open the other; rename it"});
      refused[c.entry] = true;
      break;
    }
  }
  if (problems.size() != refusedBefore)
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.index < b.index; });
}

}  // namespace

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
  AddShortNameClashes(entries, problems);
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
