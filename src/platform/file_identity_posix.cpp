/*
 * Finds a POSIX path's identity with stat or lstat. Device and inode identify the file, and the
 * mode gives its kind. A path that names nothing counts as examined and missing, not as an error.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "platform/file_identity.h"

namespace platform {

bool GetFileIdentity(const std::string& path, bool follow, FileIdentity& identity) {
  identity = FileIdentity{};
  struct stat st {};
  int result = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (result != 0) {
    // ENOTDIR means a part of the path is a file, so nothing can exist below it.
    return errno == ENOENT || errno == ENOTDIR;
  }
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.index = static_cast<uint64_t>(st.st_ino);
  if (S_ISREG(st.st_mode))
    identity.kind = PathKind::kFile;
  else if (S_ISDIR(st.st_mode))
    identity.kind = PathKind::kFolder;
  else if (S_ISLNK(st.st_mode))
    identity.kind = PathKind::kLink;
  else
    identity.kind = PathKind::kOther;
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace platform
