// A folder's lock: a file inside it that whoever uses the folder holds open. The system closes
// a handle when its process dies, however it dies, so a lock that nobody holds is a folder that
// nobody uses any more. Windows only: the launcher's own folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

// The lock file's name inside a locked folder.
constexpr char kLockFileName[] = ".launchpack-lock";

class FolderLock {
 public:
  enum class Result {
    kHeld,    // this object now holds the lock
    kBusy,    // someone else holds it
    kAbsent,  // there is no lock file (or a link or folder in its place): not a folder of ours
    kFailed,  // anything else (see LastError)
  };

  FolderLock() = default;
  ~FolderLock();  // closes the lock, keeping its file
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Makes the lock file in `folder`, which must have none yet, and holds it alone (or shared,
  // as Open holds it, for a folder that is in use from the moment it has a lock).
  bool Create(const std::string& folder, bool alone = true);
  // Holds the existing lock of `folder`: alone (no other holder at all, as one who removes the
  // folder needs), or shared (with other shared holders, never while someone holds it alone).
  Result Open(const std::string& folder, bool alone);
  bool Held() const { return m_handle != nullptr; }

  // Closes the lock; its file stays, so the folder stays marked as ours.
  void Close();
  // Closes the lock and removes its file (a lock held alone only): the folder's last step
  // before it is removed.
  void Release();
  // The handle, made inheritable, for a started program to hold the lock too while it runs.
  void* InheritableHandle();

 private:
  void* m_handle = nullptr;
  std::string m_path;
  bool m_alone = false;
};

// Names of the folders directly below `base` that are called `prefix` followed by decimal digits
// only and are real folders (no links). Empty when `base` cannot be listed.
std::vector<std::string> NumberedFolders(const std::string& base, const std::string& prefix);
// Names of the real folders (no links) directly below `base`.
std::vector<std::string> Subfolders(const std::string& base);
// Renames a folder; fails when `to` exists.
bool RenameFolder(const std::string& from, const std::string& to);
// True when `path` is a folder and no link (junction, symbolic link, other reparse point).
bool IsRealFolder(const std::string& path);
// True when the owner of `path` is the current user (or SYSTEM or the Administrators, who could
// change anything anyway): nobody else made it, so nobody else can have planted what it holds.
bool IsOwnedByCurrentUser(const std::string& path);
// The user's local application-data folder (%LOCALAPPDATA%), without a trailing backslash;
// empty when the system does not give it (see LastError).
std::string LocalAppDataFolder();

}  // namespace platform
