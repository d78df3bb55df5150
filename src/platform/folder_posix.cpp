/*
 * Lists one folder's entries, except . and .., as FolderItem records. Each entry is described by
 * lstat on its joined path. A symbolic link is flagged as a link and then described by its target
 * when that target resolves. A failure to open, read or lstat throws CFileException with errno and
 * the failing path, and DirCloser closes the stream on every exit.
 */
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace platform {

namespace {
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

[[noreturn]] void Fail(const std::string& path) {
  throw CFileException(static_cast<OsError>(errno), path);
}
}  // namespace

std::vector<FolderItem> ListFolder(const std::string& path) {
  std::vector<FolderItem> items;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) Fail(path);
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first and only a
    // nonzero errno afterwards means failure.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) Fail(path);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    FolderItem item;
    item.name = entry->d_name;
    std::string full = path;
    // "a" and "a/" both give "a/x"; an empty path gives just the name.
    if (!full.empty() && full.back() != '/') full += '/';
    full += item.name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) Fail(full);
    if (S_ISLNK(st.st_mode)) {
      item.isLink = true;
      struct stat target {};
      // A dangling link keeps its lstat data, so it stays a non-folder of size 0.
      if (::stat(full.c_str(), &target) == 0) st = target;
    }
    item.isFolder = S_ISDIR(st.st_mode);
    item.isSpecial = !item.isFolder && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    item.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    item.modified = static_cast<int64_t>(st.st_mtime);
    item.attributes = item.isFolder ? kAttrDirectory : 0;
    // 0222 covers the owner, group and other write bits. Read-only is set only when all three are
    // clear, and a writable file then falls to kAttrNormal.
    if ((st.st_mode & 0222) == 0) item.attributes |= kAttrReadOnly;
    if (item.attributes == 0) item.attributes = kAttrNormal;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace platform
