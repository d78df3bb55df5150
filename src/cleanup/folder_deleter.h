// Deletes the files named by one source path (a folder, a backslash, a name or a pattern) and,
// when asked, the folders below it, reporting to optional controls and stopping on request.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>

#include "cleanup/file_list.h"

namespace cleanup {

// Result codes of DeleteFiles.
constexpr int32_t kDeleteSucceeded = 0;
constexpr int32_t kDeleteInvalidSource = 1;
constexpr int32_t kDeleteFailed = 2;

// Whether DeleteFiles pumps the thread's messages while it works (see kPumpInterval).
constexpr int32_t kPumpWhileDeleting = 1;
constexpr int32_t kNoPumping = 0;

// The longest path the shell's delete request takes: its buffer also holds the two zero bytes
// that end the name list.
constexpr size_t kShellRequestBufferSize = 262;
constexpr size_t kShellRequestMaxPath = 260;

// Sends path to the Recycle Bin where possible, without a confirmation question. False when the
// shell reports a failure or the path does not fit the request's buffer.
bool DeleteFileThroughShell(const std::string& path);

class FolderDeleter {
 public:
  // Milliseconds between two pumps of the message queue when no control and no cancel flag is
  // attached; with any of them attached the queue is pumped before every file.
  static constexpr DWORD kPumpInterval = 20;

  FolderDeleter() = default;
  virtual ~FolderDeleter() = default;
  FolderDeleter(const FolderDeleter&) = delete;
  FolderDeleter& operator=(const FolderDeleter&) = delete;

  // Receives every status text of a run. The base class ignores them.
  virtual void OnStatus(std::string text) { (void)text; }

  // Validates source, lists what it names and deletes it. Returns kDeleteSucceeded,
  // kDeleteInvalidSource or kDeleteFailed.
  int32_t DeleteFiles(int32_t pump);
  // True when source may be used; otherwise the reason goes to OnStatus.
  bool ValidateSource();

  std::string source;
  int32_t recurse = 0;
  int32_t continueOnError = 0;
  int32_t includeHidden = 1;
  int32_t removeEmptiedFolders = 1;
  HWND progressBar = nullptr;
  HWND statusText = nullptr;
  int* cancelFlag = nullptr;
  int32_t displayWidth = 50;
  int32_t useRecycleBin = 0;
  std::string failedFiles;
  FileList files;
  int32_t totalCount = 0;
  int32_t doneCount = 0;
  int32_t pumpMessages = 1;

 protected:
  void BuildFileList();
  static void SplitSourcePath(const std::string& path, std::string& folder, std::string& name);
  bool DeleteListedFiles();
  void UpdateProgress();
  void PumpMessages();
  bool IsCancelled() const;
  // True when it removed the folder.
  bool RemoveEmptyParentFolder(const std::string& path);
  // True when the listed file after index lies directly in the folder of path.
  bool NextFileIsInSameFolder(size_t index, const std::string& path) const;
  void RemoveFolderChain(const std::string& path);
  // RemoveFolderChain, trying no folder of `removed` again and stopping at the first folder that
  // stays (the folders above it hold it); adds what it removed to `removed`.
  void RemoveFolderChainOnce(const std::string& path, std::set<std::string>& removed);
};

}  // namespace cleanup
