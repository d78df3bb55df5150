#include "cleanup/extraction_folder.h"

#include "cleanup/cleanup_step.h"
#include "cleanup/sweep.h"
#include "platform/file.h"

namespace cleanup {

ExtractionFolder::~ExtractionFolder() {
  if (!Owns()) return;
  // Reached while an exception (out of memory among them) leaves the run. The clean-up step
  // may itself run out of memory; then the folder is at least removed when it is empty, which
  // needs no memory.
  try {
    CleanUpNow();
  } catch (...) {
    m_lock.Release();
    platform::RemoveFolder(m_path);
  }
}

void ExtractionFolder::CleanUpNow() {
  if (m_lock.Held())
    CleanUpLockedFolder(m_path, m_lock, kFolderRemovalPatienceMs, true);
  else
    CleanUpExtractionFolder(m_path);
}

void ExtractionFolder::CleanUp(const WrittenTree* written) {
  if (!Owns()) return;
  if (written) DeleteWrittenTree(m_path, *written, true);
  CleanUpNow();  // should it run out of memory, the destructor tries again
  m_owned = false;
}

void ExtractionFolder::Disown() {
  m_lock.Close();
  m_owned = false;
}

void ExtractionFolder::RemoveEmpty() {
  if (!Owns()) return;
  m_owned = false;
  m_lock.Release();
  platform::RemoveFolder(m_path);
}

}  // namespace cleanup
