// The checks of a whole list of names (CheckEntries): names that Windows or Wine take for one,
// short-name aliases among them. Only the packer's commands check lists; the launcher, which
// checks one name at a time, does not link this file.
#include <algorithm>
#include <cstdint>
#include <map>

#include "bytes/utf8.h"
#include "extract/name_check.h"
#include "extract/name_text.h"

namespace name_check {

using namespace internal;

namespace {

#include "downcase_table.inc"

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

// True for a component of the short-name form Windows makes: at most eight characters, the last
// of them '~' and digits, and an extension of at most three ("AAAAAA~1.TXT", "PROGRA~12").
bool IsWindowsAliasForm(const std::string& component) {
  std::string base, extension;
  SplitExtension(component, false, base, extension);
  if (base.find('.') != std::string::npos || WindowsLength(base) > 8 ||
      WindowsLength(extension) > 3 || component.find(' ') != std::string::npos)
    return false;
  const size_t tilde = base.rfind('~');
  return tilde != std::string::npos && tilde + 1 < base.size() &&
         base.find_first_not_of("0123456789", tilde + 1) == std::string::npos;
}

// Whether Windows may give `other` the short name `alias` (of its form): its extension's first
// three characters, and either the first characters of its name or, once several names share
// those, two of them and four hexadecimal digits.
bool MayBeWindowsShortNameOf(const std::string& alias, const std::string& other) {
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

// Wine makes up a short name of its own for every name that is not one: the name's first four
// characters (up to its extension), '~' up to the fifth, three characters of a hash of the whole
// name, and the extension's first three, in capitals: "aaaaaaaaaa.txt" is AAAA~LLZ.TXT,
// "Aa.Bbbb" AA~~~DML.BBB, "a b.txt" A_B~~QSV.TXT. A name with no short name on disk opens the
// long name whose hash it holds, so only that exact name stands for it.

// The UTF-16 units of a name.
std::vector<uint16_t> Utf16Units(const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    const uint32_t c = Decode(text, i, n);
    if (c >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  return units;
}

// True for a unit that Wine writes as '_' in the short names it makes up.
bool WineReplaces(uint16_t c) {
  return c >= 0x80 || c < 0x20 ||
         std::string("*?<>|\"+=,;[] ~.").find(static_cast<char>(c)) != std::string::npos;
}

// True for a name Wine takes as its own short name: one to eight characters, then at most one
// dot and one to three, none of them one it replaces but '~'.
bool IsWineShortName(const std::vector<uint16_t>& units) {
  size_t dot = units.size();
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == '.') {
      if (dot != units.size()) return false;
      dot = i;
    } else if (units[i] != '~' && WineReplaces(units[i])) {
      return false;
    }
  }
  const size_t extension = dot == units.size() ? 0 : units.size() - dot - 1;
  return dot >= 1 && dot <= 8 && extension <= 3;
}

// The short name Wine gives `name`, or empty text when the name is one itself.
std::string WineShortName(const std::string& name) {
  const std::vector<uint16_t> units = Utf16Units(name);
  if (units.empty() || IsWineShortName(units)) return {};
  // Each unit in lower case, mixed with the next one shifted up a byte, into 16 bits.
  auto lower = [](uint16_t c) { return MapCase(c, kDowncaseRanges); };
  uint32_t hash = 0xBEEF;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t next = i + 1 < units.size() ? lower(units[i + 1]) << 8 : 0;
    hash = ((hash << 3) ^ (hash >> 5) ^ lower(units[i]) ^ next) & 0xFFFF;
  }
  // The extension follows the last dot that is neither the first nor the last character.
  size_t dot = units.size();
  for (size_t i = 1; i + 1 < units.size(); ++i)
    if (units[i] == '.') dot = i;
  auto shortUnit = [](uint16_t c) { return WineReplaces(c) ? '_' : Upper(static_cast<char>(c)); };
  std::string out;
  for (size_t i = 0; i < 4 && i < dot; ++i) out += shortUnit(units[i]);
  out.resize(5, '~');
  static const char kHashDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  for (int shift : {10, 5, 0}) out += kHashDigits[(hash >> shift) & 31];
  if (dot < units.size()) {
    out += '.';
    for (size_t i = dot + 1; i < units.size() && i <= dot + 3; ++i) out += shortUnit(units[i]);
  }
  return out;
}

// True for a component of the form of Wine's short names: eight characters, the fifth '~', and
// an extension of at most three.
bool IsWineAliasForm(const std::string& component) {
  std::string base, extension;
  SplitExtension(component, false, base, extension);
  return base.size() == 8 && base[4] == '~' && extension.size() <= 3 &&
         base.find('.') == std::string::npos &&
         std::all_of(component.begin(), component.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool IsShortNameAliasForm(const std::string& component) {
  return IsWindowsAliasForm(component) || IsWineAliasForm(component);
}

namespace {

// Entries with a component of a short-name alias form that Windows or Wine may have given another
// name in the same folder, whichever comes first: there one opens the other. Each such component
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
  // folded folder -> the short name Wine gives each name there -> that name
  std::map<std::string, std::map<std::string, std::string>> wineNames;
  for (size_t index = 0; index < entries.size(); ++index) {
    if (refused[index]) continue;
    bool absolute = false;
    std::vector<std::string> parts = Split(entries[index].name, absolute);
    std::string folder;
    for (const std::string& part : parts) {
      const std::string folded = FoldCase(part);
      if (folders[folder].emplace(folded, part).second) {
        if (IsShortNameAliasForm(part)) components.push_back({index, folder, part});
        const std::string wine = WineShortName(part);
        if (!wine.empty()) wineNames[folder].emplace(wine, part);
      }
      folder += "/" + folded;
    }
  }
  const std::string clash = " beside it, so that one would open the other; rename it";
  const size_t refusedBefore = problems.size();
  for (const Component& c : components) {
    if (refused[c.entry]) continue;
    const std::string folded = FoldCase(c.name);
    if (IsWineAliasForm(c.name)) {
      const auto& names = wineNames[c.folder];
      const auto found = names.find(folded);
      if (found != names.end() && FoldCase(found->second) != folded) {
        problems.push_back(
            {c.entry, "is the short (8.3) name Wine gives " + found->second + clash});
        refused[c.entry] = true;
        continue;
      }
    }
    if (!IsWindowsAliasForm(c.name)) continue;
    for (const auto& [otherFolded, other] : folders[c.folder]) {
      if (otherFolded == folded || !MayBeWindowsShortNameOf(c.name, other)) continue;
      problems.push_back(
          {c.entry, "has the form of a short (8.3) name Windows may give " + other + clash});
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

}  // namespace name_check
