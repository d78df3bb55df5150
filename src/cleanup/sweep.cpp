#include "cleanup/sweep.h"

#include <windows.h>

#include <vector>

#include "cleanup/cleanup_step.h"
#include "cleanup/folder_deleter.h"
#include "platform/exceptions.h"
#include "platform/folder.h"

namespace cleanup {

namespace {

// A content key's folder name: 64 lowercase hexadecimal digits (the packer's SHA-256).
bool IsKeyName(const std::string& name) {
  if (name.size() != 64) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// True when nothing but the lock file (still open elsewhere, so waiting to go) is left: whatever
// holds it, a program's console host under Wine, say, lets go in a moment.
bool OnlyTheLockIsLeft(const std::string& folder) {
  try {
    const std::vector<platform::FolderItem> left = platform::ListFolder(folder);
    return left.empty() || (left.size() == 1 && left[0].name == platform::kLockFileName);
  } catch (const CException&) {
    return false;  // unreadable: not known to be empty (running out of memory goes on up)
  }
}

using MayGo = std::function<bool(const std::string& folder)>;

// Takes the lock of base\name alone and removes the folder; false when it is not ours to remove.
bool RemoveIfAbandoned(const std::string& base, const std::string& name, const MayGo& mayGo) {
  const std::string folder = base + "\\" + name;
  platform::FolderLock lock;
  if (lock.Open(folder, true) != platform::FolderLock::Result::kHeld) return false;
  // With the lock held the folder cannot be moved away and replaced; it is checked once more.
  if (!platform::IsRealFolder(folder) || (mayGo && !mayGo(folder))) return false;
  // Taken: nobody else can take it while this process holds it, so two launchers never remove
  // one folder together. A leftover needs no patience: nobody is about to let go of it.
  CleanUpLockedFolder(folder, lock, 0, false);
  return true;
}

template <typename Names>
int RemoveAbandoned(const std::string& base, const Names& names, uint32_t budgetMs,
                    const MayGo& mayGo = {}) {
  const DWORD start = GetTickCount();
  int removed = 0;
  for (const std::string& name : names) {
    if (GetTickCount() - start >= budgetMs) break;
    if (RemoveIfAbandoned(base, name, mayGo)) ++removed;
  }
  return removed;
}

}  // namespace

void CleanUpLockedFolder(const std::string& folder, platform::FolderLock& lock, uint32_t patienceMs,
                         bool pump) {
  FolderDeleter deleter;
  deleter.source = folder + "\\*.*";
  deleter.recurse = 1;
  deleter.continueOnError = 1;
  deleter.includeHidden = 1;
  // The lock file itself fails here (it is held without sharing); the rest goes.
  deleter.DeleteFiles(pump ? kPumpWhileDeleting : kNoPumping);
  if (!OnlyTheLockIsLeft(folder)) {
    // Something still holds a file (a process the program left running). The lock file stays,
    // so that a later start's sweep finishes the job once that has let go.
    lock.Close();
    return;
  }
  lock.Release();
  RemoveFolderPatiently(folder, patienceMs, pump);
}

int SweepAbandonedFolders(const std::string& base, uint32_t budgetMs) {
  if (base.empty()) return 0;
  return RemoveAbandoned(base, platform::NumberedFolders(base, kExtractionFolderPrefix), budgetMs);
}

int RemoveUnusedKeys(const std::string& appFolder, const std::string& keep, uint32_t budgetMs,
                     const MayGo& mayGo) {
  std::vector<std::string> keys;
  for (const std::string& name : platform::Subfolders(appFolder))
    if (name != keep && IsKeyName(name)) keys.push_back(name);
  return RemoveAbandoned(appFolder, keys, budgetMs, mayGo);
}

}  // namespace cleanup
