// Listing one folder, for the packer that turns a folder tree into an archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct FolderItem {
  std::string name;         // the entry's own name, no path
  bool isFolder = false;    // a folder (after following a link)
  bool isLink = false;      // a symbolic link or other reparse point
  bool isSpecial = false;   // a FIFO, socket or device (after following a link)
  uint64_t size = 0;        // bytes, for files
  int64_t modified = 0;     // last-write time, seconds since 1970 (UTC)
  uint32_t attributes = 0;  // Windows attribute bits (POSIX: read-only from the write bits)
};

// The entries of `path` ("." and ".." left out), in no particular order. Raises CFileException
// (with the folder's or the entry's path) when the folder or an entry cannot be read. Links are
// followed for their type, size and time; a link that leads nowhere is reported as a file of
// size 0 with isLink set.
std::vector<FolderItem> ListFolder(const std::string& path);

}  // namespace platform
