#include "cleanup/cleanup_step.h"

#include <windows.h>

#include "cleanup/folder_deleter.h"

namespace cleanup {

void CleanUpExtractionFolder(const std::string& folder) {
  FolderDeleter deleter;
  deleter.source = folder + "\\*.*";
  deleter.recurse = 1;
  deleter.continueOnError = 1;
  deleter.includeHidden = 1;
  // Failures leave files behind; the folder's own removal below then fails too, and that is
  // all a finished run can do about them.
  deleter.DeleteFiles(1);
  RemoveDirectoryA(folder.c_str());
}

}  // namespace cleanup
