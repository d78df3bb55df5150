/*
 * Finds a Windows path's identity through a handle opened with no access rights. The volume serial
 * number and the 64-bit file index identify the file, and its attributes and handle type give its
 * kind. Without follow, FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, so the link reports as
 * kLink.
 */
#include <windows.h>

#include <vector>

#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/wide.h"

namespace platform {

bool GetFileIdentity(const std::string& path, bool follow, FileIdentity& identity) {
  identity = FileIdentity{};
  // No access rights asked: only the file's identity is read. Backup semantics open folders.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h =
      CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Only a missing file or a missing folder on the way counts as missing; access denied and
    // every other error give false.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) {
    // Devices (NUL, CON) and pipes carry no file identity.
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) return false;
    identity.kind = PathKind::kOther;
    return true;
  }
  identity.device = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    identity.kind = PathKind::kLink;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    identity.kind = PathKind::kFolder;
  else if (type == FILE_TYPE_DISK)
    identity.kind = PathKind::kFile;
  else
    identity.kind = PathKind::kOther;
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::string full = FullPath(path);
  // The path is resolved without touching the disk, then checked to name something, so a missing
  // path gives empty text.
  return full.empty() || GetFileAttributesW(Widen(full).c_str()) == INVALID_FILE_ATTRIBUTES
             ? std::string()
             : full;
}

}  // namespace platform
