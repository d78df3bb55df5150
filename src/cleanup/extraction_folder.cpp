#include "cleanup/extraction_folder.h"

#include "cleanup/cleanup_step.h"
#include "platform/file.h"

namespace cleanup {

ExtractionFolder::~ExtractionFolder() {
  if (!Owns()) return;
  // Reached while an exception (out of memory among them) leaves the run. The clean-up step
  // may itself run out of memory; then the folder is at least removed when it is empty, which
  // needs no memory.
  try {
    CleanUpExtractionFolder(m_path);
  } catch (...) {
    platform::RemoveFolder(m_path);
  }
}

void ExtractionFolder::CleanUp() {
  if (!Owns()) return;
  CleanUpExtractionFolder(m_path);  // should it run out of memory, the destructor tries again
  m_owned = false;
}

void ExtractionFolder::RemoveEmpty() {
  if (!Owns()) return;
  m_owned = false;
  platform::RemoveFolder(m_path);
}

}  // namespace cleanup
