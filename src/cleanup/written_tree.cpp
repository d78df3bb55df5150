#include "cleanup/written_tree.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "platform/app.h"
#include "platform/file.h"
#include "platform/folder_lock.h"

namespace cleanup {

namespace {

constexpr DWORD kPumpIntervalMs = 20;

std::string ParentOf(const std::string& relative) {
  const size_t slash = relative.rfind('\\');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

size_t Depth(const std::string& relative) {
  return static_cast<size_t>(std::count(relative.begin(), relative.end(), '\\'));
}

// True when `relative` and every folder above it below `folder` are real folders, none of them
// a link put in a folder's place.
bool IsRealBelow(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return true;
  for (size_t end = relative.find('\\');; end = relative.find('\\', end + 1)) {
    if (!platform::IsRealFolder(folder + "\\" + relative.substr(0, end))) return false;
    if (end == std::string::npos) return true;
  }
}

// Deletes files [first, end) of the list, looking at each folder once as the files come to it.
void DeleteFiles(const std::string& folder, const std::vector<std::string>& files, size_t first,
                 size_t end, bool pump) {
  DWORD lastPump = GetTickCount();
  bool checked = false, real = false;
  std::string parent;
  for (size_t i = first; i < end; ++i) {
    std::string here = ParentOf(files[i]);
    if (!checked || here != parent) {
      real = IsRealBelow(folder, here);
      parent = std::move(here);
      checked = true;
    }
    if (real) platform::RemoveFile(folder + "\\" + files[i]);
    if (pump && GetTickCount() - lastPump >= kPumpIntervalMs) {
      platform::PumpWaitingMessages();
      lastPump = GetTickCount();
    }
  }
}

}  // namespace

void DeleteWrittenTree(const std::string& folder, const WrittenTree& tree, bool pump) {
  // What this leaves, out of memory included, the listing pass deletes.
  const auto deleteFiles = [&](size_t first, size_t end, bool pumping) noexcept {
    try {
      DeleteFiles(folder, tree.files, first, end, pumping);
    } catch (const std::bad_alloc&) {
    }
  };
  const size_t count = tree.files.size(), half = count / 2;
  struct Joined {
    std::thread thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } second;
  try {
    if (half > 0) second.thread = std::thread([&] { deleteFiles(half, count, false); });
  } catch (const std::system_error&) {
    // No second thread: this one takes both halves.
  }
  deleteFiles(0, second.thread.joinable() ? half : count, pump);
  if (second.thread.joinable()) second.thread.join();

  try {
    // Every folder the tree names or holds files in, with those above them, the deepest first.
    std::vector<std::string> folders;
    const auto add = [&](std::string relative) {
      while (!relative.empty() && relative.back() == '\\') relative.pop_back();
      for (; !relative.empty(); relative = ParentOf(relative)) folders.push_back(relative);
    };
    for (const std::string& file : tree.files) add(ParentOf(file));
    for (const std::string& name : tree.folders) add(name);
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
      const size_t da = Depth(a), db = Depth(b);
      return da != db ? da > db : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& relative : folders)
      if (IsRealBelow(folder, ParentOf(relative))) platform::RemoveFolder(folder + "\\" + relative);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace cleanup
