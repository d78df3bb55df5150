// What a path names, and whether two paths name the same file, however they are spelled: the
// packer uses it to refuse an output that would overwrite one of its inputs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class PathKind { kMissing, kFile, kFolder, kLink, kOther };

struct FileIdentity {
  PathKind kind = PathKind::kMissing;
  uint64_t device = 0;  // the volume (POSIX st_dev; Windows the volume serial number)
  uint64_t index = 0;   // the file on it (POSIX st_ino; Windows the file index)
};

// Examines `path`; `follow` follows a final link, otherwise a link is reported as kLink. A path
// that names nothing gives kMissing and true; false when the path cannot be examined (no access).
bool GetFileIdentity(const std::string& path, bool follow, FileIdentity& identity);

// True when both name one existing file or folder.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.kind != PathKind::kMissing && b.kind != PathKind::kMissing && a.device == b.device &&
         a.index == b.index;
}

// The absolute form of an existing path (on POSIX with every link resolved); empty text when it
// cannot be found.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
