// Shared pieces of the clean-up tests: folder trees, a process that holds files open, windows
// that exist without a display, and folder links.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cleanup_testing {

bool Exists(const std::string& path);

// Creates each relative path below root: names ending in a backslash are folders, the others
// files holding their own name. Missing folders on the way are made.
void MakeTree(const std::string& root, const std::vector<std::string>& paths);

// Everything below root as sorted relative paths, folders ending in a backslash. Folder links
// are listed but not entered.
std::vector<std::string> ListTree(const std::string& root);

// Holds files open with no sharing in a separate process for as long as it lives.
class FileHolder {
 public:
  explicit FileHolder(const std::vector<std::string>& paths);
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  bool Holding() const { return m_holding; }

 private:
  HANDLE m_ready = nullptr;
  HANDLE m_release = nullptr;
  PROCESS_INFORMATION m_process = {};
  bool m_holding = false;
};

// A message-only window: it needs no display, so it works under Wine without X. Optionally
// wraps a system control class, whose messages it records before passing them on.
class TestWindow {
 public:
  using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;
  // className null: a plain window of the tests' own class.
  explicit TestWindow(const char* className = nullptr);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return m_window; }
  std::string Text() const;
  // Called for every message the window receives.
  Handler onMessage;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_window = nullptr;
  WNDPROC m_original = nullptr;
};

// Makes link a folder link to target: a symbolic link where Windows allows it, a host symbolic
// link under Wine (which reports it as a reparse point). False when neither can be made.
bool MakeFolderLink(const std::string& link, const std::string& target);
// Removes a link made by MakeFolderLink without touching its target.
void RemoveFolderLink(const std::string& link);

// Removes a folder link when it goes out of scope, so that removing the tree later never
// reaches through it.
class FolderLinkGuard {
 public:
  explicit FolderLinkGuard(std::string link) : m_link(std::move(link)) {}
  ~FolderLinkGuard() { RemoveFolderLink(m_link); }
  FolderLinkGuard(const FolderLinkGuard&) = delete;
  FolderLinkGuard& operator=(const FolderLinkGuard&) = delete;

 private:
  std::string m_link;
};

}  // namespace cleanup_testing
