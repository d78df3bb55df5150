// What a cached package's published folder must hold to be run again: every file extracted,
// with its size and last-write time as they were when it was published. Checking it costs one
// listing of the folder tree, never a read of the files.
//
// The manifest is text, one line per file, sorted by path:
//   <size in bytes> TAB <last-write time, seconds since 1970> TAB <path below the root, with the
//   platform's separator> LF
#pragma once

#include <string>

// The manifest of every file below `root` as it is now (links are left out: never followed).
// False when the tree cannot be listed.
bool DescribeTree(const std::string& root, std::string& manifest);

// True when every file the manifest names is still below `root` with its size and time. Files
// added since (logs, settings the program writes next to itself) do not count. False for an empty
// or malformed manifest, or when the tree cannot be listed.
bool TreeMatches(const std::string& root, const std::string& manifest);
