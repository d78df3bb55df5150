#include "extract/entry_name.h"

#include "extract/name_check.h"

#include <cctype>
#include <cstring>

namespace zip_internal {

std::string StripEntryName(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && IsSeparator(name[end - 1])) --end;
  size_t begin = 0;
  if (end >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') begin = 2;
  while (begin < end && IsSeparator(name[begin])) ++begin;
  return name.substr(begin, end - begin);
}

namespace {

bool IsSafeComponent(const std::string& component) {
  if (component.empty()) return false;
  // Windows drops trailing dots and spaces, so ".. " and "..." act as "..".
  if (component != "." && component.find_first_not_of(". ") == std::string::npos) return false;
  for (char c : component) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':') return false;
  }
  // Windows opens these as devices whatever the folder and the extension ("nul.txt", "COM1 ").
  return !name_check::IsDeviceName(component);
}

}  // namespace

bool IsSafeEntryName(const std::string& stripped) {
  if (stripped.empty()) return false;
  size_t begin = 0;
  for (;;) {
    size_t end = begin;
    while (end < stripped.size() && !IsSeparator(stripped[end])) ++end;
    if (!IsSafeComponent(stripped.substr(begin, end - begin))) return false;
    if (end == stripped.size()) return true;
    begin = end + 1;
  }
}

}  // namespace zip_internal
