#include "cleanup/cleanup_step.h"

#include <windows.h>

#include "cleanup/folder_deleter.h"
#include "platform/app.h"
#include "platform/file.h"

namespace cleanup {

namespace {

constexpr DWORD kRetryStepMs = 50;

// Failures that end by themselves: the folder is open elsewhere (a process's current folder, a
// scanner's handle), or a file deleted in it lingers until its last handle closes.
bool MayPass(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_DIR_NOT_EMPTY || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool RemoveFolderPatiently(const std::string& folder, uint32_t patienceMs, bool pump) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (platform::RemoveFolder(folder)) return true;
    if (!MayPass(platform::LastError()) || GetTickCount() - start >= patienceMs) return false;
    Sleep(kRetryStepMs);
    if (pump) platform::PumpWaitingMessages();
  }
}

void CleanUpExtractionFolder(const std::string& folder) {
  FolderDeleter deleter;
  deleter.source = folder + "\\*.*";
  deleter.recurse = 1;
  deleter.continueOnError = 1;
  deleter.includeHidden = 1;
  // Files that could not be deleted keep the folder; waiting for it would then only delay the
  // end of the run, so it is tried once. After a clean pass, whatever still holds the folder is
  // given a moment to let go.
  const bool emptied = deleter.DeleteFiles(kPumpWhileDeleting) == kDeleteSucceeded;
  RemoveFolderPatiently(folder, emptied ? kFolderRemovalPatienceMs : 0, true);
}

}  // namespace cleanup
