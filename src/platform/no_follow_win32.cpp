// Creating below an extraction folder as before, but refusing a reparse point (a symbolic link,
// a junction) planted below the folder.
#include <windows.h>

#include "platform/file.h"
#include "platform/wide.h"

namespace platform {

namespace {
bool IsReparsePoint(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string Join(const std::string& folder, const std::string& relative) {
  if (folder.empty() || relative.empty()) return folder.empty() ? relative : folder;
  return folder.back() == '\\' || folder.back() == '/' ? folder + relative
                                                       : folder + '\\' + relative;
}
}  // namespace

bool CreateFolderChainBelow(const std::string& folder, const std::string& relative) {
  if (!CreateFolderChain(Join(folder, relative))) return false;
  // The folder itself is the caller's choice; only what lies below it is checked.
  for (size_t end = 0; !relative.empty() && end != std::string::npos;) {
    end = relative.find('\\', end + 1);
    if (IsReparsePoint(Join(folder, relative.substr(0, end)))) {
      SetLastError(ERROR_CANT_ACCESS_FILE);
      return false;
    }
  }
  return true;
}

bool File::CreateNewBelow(const std::string& folder, const std::string& relative) {
  // A new file is never made through a link: whatever stands at the name, a link included, makes
  // the creation fail. Only then is the name looked at again, so that a link planted there is
  // reported as one; a run of new files costs one lookup each.
  std::string path = Join(folder, relative);
  if (CreateNew(path)) return true;
  if (IsReparsePoint(path)) {
    m_error = ERROR_CANT_ACCESS_FILE;
    SetLastError(m_error);
  }
  return false;
}

}  // namespace platform
