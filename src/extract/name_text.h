// The text helpers the name checks share (name_check.cpp, name_clashes.cpp): characters as
// Windows counts and compares them, and names split into their components. Internal to
// extract/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes/utf8.h"

namespace name_check {
namespace internal {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// One character of UTF-8 text at `i`: its code point and length. A byte that starts no valid
// sequence is a character of its own (its value as the code point, length 1).
inline uint32_t Decode(const std::string& text, size_t i, size_t& length) {
  uint32_t cp;
  if (utf8::Decode(text, i, cp, length)) return cp;
  length = 1;
  return static_cast<unsigned char>(text[i]);
}

struct CaseRange {
  uint16_t first;
  uint16_t last;
  uint8_t step;    // the mappings are at every code point (1) or every other one (2)
  int32_t offset;  // added to a code point to give its other case
};

// A UTF-16 unit through one of the case tables; units it does not list stay as they are.
template <size_t N>
inline uint32_t MapCase(uint32_t c, const CaseRange (&table)[N]) {
  if (c >= 0x10000) return c;
  const CaseRange* range = std::upper_bound(
      table, table + N, c, [](uint32_t code, const CaseRange& r) { return code < r.first; });
  if (range == table) return c;
  --range;
  if (c > range->last || (c - range->first) % range->step != 0) return c;
  return static_cast<uint32_t>(static_cast<int32_t>(c) + range->offset);
}

// Characters as Windows counts them: UTF-16 units.
inline size_t WindowsLength(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0, n = 0; i < text.size(); i += n) count += Decode(text, i, n) >= 0x10000 ? 2 : 1;
  return count;
}

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The components of a name; `absolute` tells whether it starts at a root or a drive.
inline std::vector<std::string> Split(const std::string& name, bool& absolute) {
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

inline std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace internal
}  // namespace name_check
