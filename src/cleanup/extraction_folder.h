// The owner of a run's extraction folder, from its creation to its clean-up.
#pragma once

#include <string>
#include <utility>

#include "cleanup/written_tree.h"
#include "platform/folder_lock.h"

namespace cleanup {

// Owns a folder made for one run. Whichever way the run ends (its own end, an early return, an
// exception, running out of memory) the folder goes through the clean-up step: emptied and
// removed, or, where a file is still held, left as the clean-up step leaves it.
class ExtractionFolder {
 public:
  // Takes over `path` (empty: nothing is owned).
  explicit ExtractionFolder(std::string path) noexcept : m_path(std::move(path)) {}
  ~ExtractionFolder();
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;

  const std::string& Path() const { return m_path; }
  bool Owns() const { return m_owned && !m_path.empty(); }

  // Marks the folder as this run's with a lock (platform::FolderLock) that the system lets go of
  // when the launcher and the program it hands the lock to are gone, so that a later launcher's
  // sweep can remove the folder should this one be killed. False when no lock could be made: the
  // run goes on as before, and the folder is merely never swept.
  bool Lock() { return Owns() && m_lock.Create(m_path); }
  platform::FolderLock& OwnerLock() { return m_lock; }

  // The run's clean-up step (CleanUpExtractionFolder; with the lock, its file goes last), which
  // begins with what the run wrote there when `written` names it (DeleteWrittenTree). Afterwards
  // nothing is owned.
  void CleanUp(const WrittenTree* written = nullptr);
  // Gives the folder up without touching it (it was moved away whole). The lock is closed.
  void Disown();
  // Removes the folder while it is still empty, with one try. Afterwards nothing is owned.
  void RemoveEmpty();

 private:
  void CleanUpNow();

  std::string m_path;
  bool m_owned = true;
  platform::FolderLock m_lock;
};

}  // namespace cleanup
