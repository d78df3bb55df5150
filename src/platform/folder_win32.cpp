/*
 * Lists one folder with FindFirstFileW and FindNextFileW over the pattern folder\*, converting
 * each name to UTF-8. Each FolderItem is filled from the find data: the raw attribute bits, a
 * 64-bit size, and the last-write time in Unix seconds. FindCloser closes the search handle on
 * every exit, a throw included.
 */
#include <windows.h>

#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/wide.h"

namespace platform {

namespace {
struct FindCloser {
  HANDLE handle;
  ~FindCloser() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// FILETIME counts 100 ns steps from 1601; the packer wants seconds from 1970.
int64_t ToUnixSeconds(const FILETIME& time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Example: 116444736000000000 ticks are 11644473600 seconds, which gives 0; earlier times come
  // out negative.
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}
}  // namespace

std::vector<FolderItem> ListFolder(const std::string& path) {
  std::vector<FolderItem> items;
  std::string pattern = path;
  // Either slash counts as a trailing separator; an empty path gives the bare pattern *.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data;
  FindCloser find{FindFirstFileW(Widen(pattern).c_str(), &data)};
  if (find.handle == INVALID_HANDLE_VALUE) throw CFileException(GetLastError(), path);
  do {
    std::string name = Narrow(data.cFileName);
    // Inside a do-while, continue jumps to the FindNextFileW test, so skipping . and .. does not
    // end the loop.
    if (name == "." || name == "..") continue;
    FolderItem item;
    item.name = name;
    item.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Folders report size 0; files join the high and low halves of their size.
    item.size =
        item.isFolder ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    item.modified = ToUnixSeconds(data.ftLastWriteTime);
    item.attributes = data.dwFileAttributes;
    items.push_back(std::move(item));
  } while (FindNextFileW(find.handle, &data));
  // FindNextFileW also returns false at the normal end, so only an error other than
  // ERROR_NO_MORE_FILES throws.
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) throw CFileException(error, path);
  return items;
}

}  // namespace platform
