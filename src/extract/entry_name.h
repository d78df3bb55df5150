// The rules that turn a name in the archive into a path below the extraction folder.
#pragma once

#include <string>

namespace zip_internal {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Drops trailing separators, then a drive letter, then the separators before the first
// component: "C:\\app\\bin\\" gives "app\\bin".
std::string StripEntryName(const std::string& name);

// True when a stripped name stays below the folder it is joined to on every system the launcher
// runs on: no "..", no component of dots and spaces alone, no empty component, no colon (drive
// or alternate stream), no device name, no control character.
bool IsSafeEntryName(const std::string& stripped);

}  // namespace zip_internal
