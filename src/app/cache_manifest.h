// What a cached package's published folder must hold to be run again: every file extracted,
// with its size and last-write time as they were when it was published. Checking it costs one
// listing of the folder tree, never a read of the files.
//
// The manifest is text, one line per file, sorted by path:
//   <size in bytes> TAB <last-write time, seconds since 1970> TAB <path below the root, with the
//   platform's separator> LF
#pragma once

#include <string>
#include <vector>

// The manifest of every file below `root` as it is now (links are left out: never followed).
// False when the tree cannot be listed.
bool DescribeTree(const std::string& root, std::string& manifest);

// True when every file the manifest names is still below `root` with its size and time. Files
// added since (logs, settings the program writes next to itself) do not count. False for an empty
// or malformed manifest, or when the tree cannot be listed.
bool TreeMatches(const std::string& root, const std::string& manifest);

// The files the manifest names that are missing below `root` or differ in size or time: what a
// repair extracts again. `named`, when given, receives every path the manifest names. False for
// an empty or malformed manifest, or when the tree cannot be listed.
bool FindDamaged(const std::string& root, const std::string& manifest,
                 std::vector<std::string>& damaged, std::vector<std::string>* named);

// The manifest of the named files below `root` as they are now (other files are left out).
// False when one of them is missing or the tree cannot be listed.
bool DescribeFiles(const std::string& root, const std::vector<std::string>& paths,
                   std::string& manifest);
