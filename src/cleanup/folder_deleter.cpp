#include "cleanup/folder_deleter.h"

#include <commctrl.h>

#include <cstring>
#include <set>

#include "platform/app.h"
#include "platform/file.h"
#include "platform/system_dll.h"

namespace cleanup {

namespace {

bool IsLiveWindow(HWND window) { return window != nullptr && IsWindow(window); }

bool SameFolder(const std::string& a, const std::string& b) {
  return lstrcmpiW(platform::Widen(a).c_str(), platform::Widen(b).c_str()) == 0;
}

std::string TextBeforeLastBackslash(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Both paths name entries directly in one folder (compared as written).
// Attribute bits that make a file more than a plain one to delete: a reset first, or a link.
constexpr uint32_t kPlainFileMask =
    kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeReparsePoint;

bool InOneFolder(const std::string& a, const std::string& b) {
  const size_t slash = a.rfind('\\');
  return slash != std::string::npos && slash == b.rfind('\\') &&
         a.compare(0, slash, b, 0, slash) == 0;
}

}  // namespace

bool DeleteFileThroughShell(const std::string& path) {
  // The request's path list ends in two zeros.
  std::wstring from = platform::Widen(path);
  if (from.size() > kShellRequestMaxPath) return false;
  from.append(2, L'\0');
  SHFILEOPSTRUCTW request = {};
  request.hwnd = nullptr;
  request.wFunc = FO_DELETE;
  request.pFrom = from.c_str();
  request.pTo = nullptr;
  request.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
  return platform::ShellFileOperation(&request) == 0;
}

int32_t FolderDeleter::DeleteFiles(int32_t pump) {
  files.noPump = pump ? 0 : 1;
  pumpMessages = pump;
  OnStatus("Start deleting files");
  if (progressBar != nullptr) {
    SendMessageA(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(progressBar, PBM_SETPOS, 0, 0);
  }

  int32_t result = kDeleteSucceeded;
  if (!ValidateSource()) {
    OnStatus("Invalid source");
    failedFiles = source;
    result = kDeleteInvalidSource;
  } else {
    BuildFileList();
    if (!DeleteListedFiles()) {
      OnStatus("Failed to delete one or more files");
      result = kDeleteFailed;
    }
  }
  OnStatus("End deleting files");
  return result;
}

bool FolderDeleter::ValidateSource() {
  const char* reason = nullptr;
  if (source.empty())
    reason = "Source was empty";
  else if (source.size() < 4)
    reason = "Source was less than 4 characters";
  else if (source.back() == '\\')
    reason = "Source ends with a slash";
  else if (source[1] != ':' && source.compare(0, 2, "\\\\") != 0)
    reason = "Source did not have drive specifier";
  else if (source.find_first_of("/\"<>|") != std::string::npos)
    reason = "Source contains invalid character";
  if (reason == nullptr) return true;
  OnStatus(reason);
  return false;
}

void FolderDeleter::SplitSourcePath(const std::string& path, std::string& folder,
                                    std::string& name) {
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) {
    folder.clear();
    name.clear();
    return;
  }
  folder = path.substr(0, slash);
  name = path.substr(slash + 1);
}

void FolderDeleter::BuildFileList() {
  files.RemoveAll();
  std::string folder;
  std::string name;
  SplitSourcePath(source, folder, name);
  if (folder.empty() || name.empty()) return;
  folder += '\\';
  if (source.find_first_of("*?") == std::string::npos)
    files.AddFile(source, SortAppend);
  else
    files.AddFolder(folder, name, recurse, SortAppend, recurse, nullptr, nullptr);
}

bool FolderDeleter::DeleteListedFiles() {
  bool succeeded = true;
  bool running = true;
  totalCount = static_cast<int32_t>(files.GetSize());
  // Without anything on screen or a way to cancel, nothing needs the queue between every two
  // files; a pump every few milliseconds keeps the thread's windows answering.
  const bool pumpEachFile =
      cancelFlag != nullptr || progressBar != nullptr || statusText != nullptr;
  bool pumpedOnce = false;
  DWORD lastPump = 0;
  // A deleted file whose folder is to be tried once it might be empty: after the last of its
  // folder's files, or once the pass leaves the folder some other way.
  std::string emptiedFrom;
  // Folders removed during the pass, which the folder pass at its end leaves alone.
  std::set<std::string> removedFolders;
  auto removeParent = [&](const std::string& path) {
    if (RemoveEmptyParentFolder(path)) removedFolders.insert(TextBeforeLastBackslash(path));
  };
  auto tryEmptiedFolder = [&]() {
    if (emptiedFrom.empty()) return;
    removeParent(emptiedFrom);
    emptiedFrom.clear();
  };
  auto onFailed = [&](const std::string& path) {
    OnStatus("Delete failed");
    succeeded = false;
    if (!continueOnError) running = false;
    failedFiles += ",";
    failedFiles += path;
    tryEmptiedFolder();
  };
  auto onDeleted = [&](size_t i, const std::string& path) {
    OnStatus("Delete successful");
    // The earlier file's folder held this one, so it was not empty when that file went.
    if (!InOneFolder(emptiedFrom, path)) tryEmptiedFolder();
    emptiedFrom.clear();
    if (removeEmptiedFolders) {
      if (NextFileIsInSameFolder(i, path))
        emptiedFrom = path;
      else
        removeParent(path);
    }
  };

  for (size_t i = 0; i < files.GetSize() && running; ++i) {
    if (files[i].IsFolder()) continue;
    // Copies: a status handler may touch the list.
    const std::string path = files[i].path;
    const uint32_t listed = files[i].attributes;
    OnStatus(path);
    if (IsLiveWindow(statusText))
      SetWindowTextW(statusText,
                     platform::Widen(ShortenPathForDisplay(path, displayWidth)).c_str());
    ++doneCount;
    UpdateProgress();
    if (pumpEachFile || !pumpedOnce || GetTickCount() - lastPump >= kPumpInterval) {
      PumpMessages();
      pumpedOnce = true;
      lastPump = GetTickCount();
    }
    if (IsCancelled()) {
      succeeded = false;
      running = false;
    }
    if (!running) break;
    // A file listed without read-only, hidden, system or link bits is deleted straight away: the
    // listing's attributes spare a read per file. Only when that fails are its current
    // attributes read, and the file is handled as if they had been read first: gone (the pass
    // ends), changed since the listing (reset and deletion as below), or the same (a failed
    // deletion).
    if ((listed & kPlainFileMask) == 0 && !useRecycleBin) {
      if (platform::RemoveFile(path)) {
        onDeleted(i, path);
        continue;
      }
      const DWORD error = GetLastError();
      const uint32_t now = platform::GetAttributes(path);
      if (now != platform::kInvalidAttributes && (now & kPlainFileMask) == 0) {
        SetLastError(error);
        onFailed(path);
        continue;
      }
    }
    const uint32_t attributes = platform::GetAttributes(path);
    if (attributes == platform::kInvalidAttributes) {
      succeeded = false;
      running = false;
      OnStatus("Delete failed");
      break;
    }
    if ((attributes & (kAttributeHidden | kAttributeSystem)) != 0 && !includeHidden) {
      // Left in place on purpose, which is no failure: the pass goes on with the next file.
      --totalCount;
      tryEmptiedFolder();
      continue;
    }
    // A file link is removed as a link. Resetting its attributes could reach the file it
    // points to, which lies outside the tree. A file without read-only, hidden or system has
    // nothing a reset would clear.
    const bool isLink = ((attributes | listed) & kAttributeReparsePoint) != 0;
    const bool needsReset =
        (attributes & (kAttributeReadOnly | kAttributeHidden | kAttributeSystem)) != 0;
    if (!isLink && needsReset && !platform::SetAttributes(path, FILE_ATTRIBUTE_NORMAL)) {
      succeeded = false;
      if (!continueOnError) {
        running = false;
        OnStatus("Delete failed");
        break;
      }
    }
    const bool deleted = useRecycleBin ? DeleteFileThroughShell(path) : platform::RemoveFile(path);
    if (!deleted)
      onFailed(path);
    else
      onDeleted(i, path);
  }
  tryEmptiedFolder();

  if (running) {
    // The listing puts a folder before the folders below it, so from the end of the list every
    // folder comes after those below it: each is removed once, when it may be empty, and the
    // folders emptied during the pass are not tried again.
    for (size_t i = files.GetSize(); i-- > 0;) {
      if (files[i].IsFolder()) RemoveFolderChainOnce(files[i].path, removedFolders);
    }
  }

  failedFiles.erase(0, failedFiles.find_first_not_of(','));
  if (succeeded) {
    if (IsLiveWindow(progressBar)) SendMessageA(progressBar, PBM_SETPOS, 100, 0);
    if (IsLiveWindow(statusText)) SetWindowTextW(statusText, L"Done");
  } else if (IsLiveWindow(statusText)) {
    SetWindowTextW(statusText, L"Error");
  }
  return succeeded;
}

void FolderDeleter::UpdateProgress() {
  if (!IsLiveWindow(progressBar)) return;
  const auto done = static_cast<double>(static_cast<uint32_t>(doneCount));
  const auto total = static_cast<double>(static_cast<uint32_t>(totalCount));
  const double percent = total > 0 ? done / total * 100.0 : 100.0;
  SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(static_cast<int>(percent)), 0);
}

void FolderDeleter::PumpMessages() {
  if (!pumpMessages) return;
  platform::PumpWaitingMessages();
}

bool FolderDeleter::IsCancelled() const { return cancelFlag != nullptr && *cancelFlag != 0; }

bool FolderDeleter::NextFileIsInSameFolder(size_t index, const std::string& path) const {
  for (size_t next = index + 1; next < files.GetSize(); ++next)
    if (!files[next].IsFolder()) return InOneFolder(files[next].path, path);
  return false;
}

bool FolderDeleter::RemoveEmptyParentFolder(const std::string& path) {
  std::string root = TextBeforeLastBackslash(source);
  while (!root.empty() && root.back() == '\\') root.pop_back();
  if (path.find('\\') == std::string::npos) return false;
  const std::string folder = TextBeforeLastBackslash(path);
  return platform::GetAttributes(folder) != platform::kInvalidAttributes &&
         !SameFolder(folder, root) && platform::RemoveFolder(folder);
}

void FolderDeleter::RemoveFolderChainOnce(const std::string& path, std::set<std::string>& removed) {
  const std::string root = TextBeforeLastBackslash(source);
  if (removed.count(path) == 0) {
    // A folder that stays holds something, and so does every folder above it.
    if (platform::RemoveFolder(path))
      removed.insert(path);
    else if (platform::GetAttributes(path) != platform::kInvalidAttributes)
      return;
  }
  std::string current = path;
  for (size_t slash = current.rfind('\\'); slash != std::string::npos;
       slash = current.rfind('\\')) {
    current.erase(slash);
    if (SameFolder(current, root) || current.size() <= root.size()) continue;
    if (removed.count(current) != 0) continue;
    if (!platform::RemoveFolder(current)) break;
    removed.insert(current);
  }
}

void FolderDeleter::RemoveFolderChain(const std::string& path) {
  const std::string root = TextBeforeLastBackslash(source);
  platform::RemoveFolder(path);
  std::string current = path;
  for (size_t slash = current.rfind('\\'); slash != std::string::npos;
       slash = current.rfind('\\')) {
    current.erase(slash);
    if (!SameFolder(current, root) && current.size() > root.size()) platform::RemoveFolder(current);
  }
}

}  // namespace cleanup
