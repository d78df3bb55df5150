/*
 * Builds the ordered list of files and folders that the clean-up works through. Entries come from
 * one path's first match or from a recursive scan that lists each subfolder before its contents
 * and that folder's own matching files after them. Add places each entry by size or path, or at
 * the end, with a linear search. Scans pump the thread's messages, update optional status controls
 * and stop early when the cancel flag is set. Also holds the path shortening shown in those
 * controls and the conversion of file times to seconds.
 */
#include "cleanup/file_list.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/app.h"

namespace cleanup {

namespace {

// Closes a directory search when the scan leaves its scope.
class FindHandle {
 public:
  // FindFirstFileW fills data with the first match, so callers read it before the first Next.
  FindHandle(const std::string& pattern, WIN32_FIND_DATAW& data)
      : m_handle(FindFirstFileW(platform::Widen(pattern).c_str(), &data)) {}
  ~FindHandle() {
    // A failed search holds no handle, so there is nothing to close.
    if (Found()) FindClose(m_handle);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  bool Found() const { return m_handle != INVALID_HANDLE_VALUE; }
  bool Next(WIN32_FIND_DATAW& data) { return FindNextFileW(m_handle, &data) != FALSE; }

 private:
  HANDLE m_handle;
};

bool IsDotName(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool Cancelled(const int* cancelFlag) { return cancelFlag != nullptr && *cancelFlag != 0; }

void ShowText(HWND control, const std::string& text) {
  if (control != nullptr && IsWindow(control))
    SetWindowTextW(control, platform::Widen(text).c_str());
}

// The next character of text from index i as one comparable unit: a lead byte together with
// its trail byte, or a single byte.
unsigned NextUnit(const std::string& text, size_t& i, UINT codePage) {
  unsigned char c = static_cast<unsigned char>(text[i++]);
  // A lead byte that ends the text has no trail byte and counts as a unit by itself.
  if (i < text.size() && IsDBCSLeadByteEx(codePage, c))
    return (static_cast<unsigned>(c) << 8) | static_cast<unsigned char>(text[i++]);
  return c;
}

// Whether a new entry belongs in front of an existing one; ties go in front.
bool GoesBefore(const FileEntry& entry, const FileEntry& existing, int32_t mode) {
  // Ascending by size with existing sizes 1, 3, 3, 5: a new 3 gives existing 3 >= 3 at index 1, so
  // it goes in at position 1, ahead of both 3s.
  switch (mode) {
    case SortSizeAscending:
      return existing.size >= entry.size;
    case SortSizeDescending:
      return existing.size <= entry.size;
    case SortPathAscending:
      return CompareAnsiPaths(existing.path, entry.path) >= 0;
    case SortPathDescending:
      return CompareAnsiPaths(existing.path, entry.path) <= 0;
    default:
      return false;
  }
}

}  // namespace

void FileEntry::SetFromFindData(const WIN32_FIND_DATAW& findData, const std::string& folder,
                                uint32_t value) {
  path = folder + platform::Narrow(findData.cFileName);
  attributes = findData.dwFileAttributes;
  // The search reports the size as two 32-bit halves; the high half is shifted into the upper
  // word.
  size = (static_cast<uint64_t>(findData.nFileSizeHigh) << 32) | findData.nFileSizeLow;
  FileTimeToTime(findData.ftCreationTime, created);
  FileTimeToTime(findData.ftLastAccessTime, accessed);
  FileTimeToTime(findData.ftLastWriteTime, modified);
  userValue = value;
}

void FileEntry::SetFromPath(const std::string& fullPath, uint32_t value) {
  WIN32_FIND_DATAW data;
  FindHandle search(fullPath, data);
  if (!search.Found()) return;
  size_t slash = fullPath.rfind('\\');
  // folder keeps its trailing backslash: "C:\x\*.tmp" gives "C:\x\", and the entry's path becomes
  // that plus the matched name rather than the pattern.
  std::string folder = slash == std::string::npos ? std::string() : fullPath.substr(0, slash + 1);
  SetFromFindData(data, folder, value);
}

int CompareAnsiPaths(const std::string& a, const std::string& b, UINT codePage) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned ua = NextUnit(a, i, codePage);
    unsigned ub = NextUnit(b, j, codePage);
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  // When one path is a prefix of the other, the shorter sorts first: "a\b" before "a\b\c".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

void FileList::Reserve(size_t count) {
  if (count <= m_capacity) return;
  // The first allocation is exact; later ones grow by a fixed step so that a large tree does
  // not reallocate for every entry.
  size_t capacity = m_capacity == 0 ? count : std::max(m_capacity + kGrowthStep, count);
  // From empty, the first Add reserves 1 and the second reserves max(1 + 50, 2) = 51, so the next
  // reallocation comes at the 52nd entry.
  m_entries.reserve(capacity);
  m_capacity = capacity;
}

void FileList::RemoveAll() {
  // Swapping with an empty vector frees the storage, which clear() would keep, so m_capacity can
  // honestly drop back to 0.
  std::vector<FileEntry>().swap(m_entries);
  m_capacity = 0;
}

int32_t FileList::Add(const FileEntry& entry, int32_t mode) {
  size_t position = m_entries.size();
  // SortAppend and any other value skip the search and append.
  if (mode >= SortSizeAscending && mode <= SortPathDescending) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (GoesBefore(entry, m_entries[i], mode)) {
        position = i;
        break;
      }
    }
  }
  Reserve(m_entries.size() + 1);
  m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(position), entry);
  return static_cast<int32_t>(position);
}

int32_t FileList::AddFile(const std::string& path, int32_t mode) {
  FileEntry entry;
  // With no match the fresh entry is still added, with an empty path and all attribute bits set,
  // so IsFolder reports it as a folder.
  entry.SetFromPath(path, 0);
  return Add(entry, mode);
}

int32_t FileList::AddScanned(const WIN32_FIND_DATAW& findData, const std::string& folder,
                             int32_t mode, volatile LONG* counter) {
  FileEntry entry;
  entry.SetFromFindData(findData, folder, 0);
  Add(entry, mode);
  if (counter != nullptr) InterlockedIncrement(counter);
  // Always 1: the entry is added whatever its contents, and AddFolder sums these returns.
  return 1;
}

int32_t FileList::AddFolder(const std::string& folder, const std::string& pattern, int32_t recurse,
                            int32_t mode, int32_t includeFolders, const int* cancelFlag,
                            volatile LONG* counter) {
  std::string base = folder;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  // Any run of trailing backslashes becomes exactly one: "C:\a\\" gives "C:\a\".
  base += '\\';

  int32_t count = 0;
  WIN32_FIND_DATAW data;
  {
    // This pass searches "*" and keeps only folders, so subfolders are found whatever pattern is;
    // pattern is applied to files only, in the second pass.
    FindHandle search(base + "*", data);
    if (folderStatusText != nullptr && IsWindow(folderStatusText))
      ShowText(folderStatusText, ShortenPathForDisplay(base + "*", 47));
    if (search.Found()) {
      do {
        PumpDuringScan(cancelFlag);
        // A do-while's continue fetches the next result.
        if ((data.dwFileAttributes & kAttributeFolder) == 0 || IsDotName(data.cFileName)) continue;
        // A folder's entry is added before anything below it, which the deleter's backward folder
        // pass depends on.
        if (includeFolders) count += AddScanned(data, base, mode, counter);
        // A junction or folder link leads out of the tree: its target is never scanned.
        const bool isLink = (data.dwFileAttributes & kAttributeReparsePoint) != 0;
        if (recurse && !isLink)
          count += AddFolder(base + platform::Narrow(data.cFileName) + "\\", pattern, recurse, mode,
                             includeFolders, cancelFlag, counter);
        if (Cancelled(cancelFlag)) break;
      } while (search.Next(data));
    }
  }
  // A cancel inside a recursion also skips this folder's files.
  if (Cancelled(cancelFlag)) return count;

  // The first search's handle was closed with its block before this one opens.
  FindHandle search(base + pattern, data);
  if (search.Found()) {
    do {
      if ((data.dwFileAttributes & kAttributeFolder) == 0) {
        if (fileStatusText != nullptr && IsWindow(fileStatusText)) {
          ShowText(fileStatusText,
                   ShortenPathForDisplay(base + platform::Narrow(data.cFileName), 47));
          PumpMessages();
        }
        count += AddScanned(data, base, mode, counter);
      }
      if (Cancelled(cancelFlag)) break;
    } while (search.Next(data));
  }
  return count;
}

void FileList::PumpDuringScan(const int* cancelFlag) {
  const bool eachResult =
      cancelFlag != nullptr || folderStatusText != nullptr || fileStatusText != nullptr;
  // Unsigned tick subtraction keeps the interval right across the counter's wraparound.
  if (!eachResult && m_scanPumped && GetTickCount() - m_lastScanPump < kPumpInterval) return;
  PumpMessages();
  m_scanPumped = true;
  m_lastScanPump = GetTickCount();
}

void FileList::PumpMessages() {
  if (noPump) return;
  platform::PumpWaitingMessages();
}

std::string ShortenPathForDisplay(const std::string& path, int32_t width) {
  if (static_cast<int64_t>(path.size()) <= width) return path;

  std::string prefix;
  std::string rest;
  // "\\server\share\x" gives prefix "\\server" and rest "share\x"; a UNC path without a further
  // backslash is returned whole.
  if (path.compare(0, 2, "\\\\") == 0) {
    size_t slash = path.find('\\', 2);
    if (slash == std::string::npos) return path;
    prefix = path.substr(0, slash);
    rest = path.substr(slash + 1);
  } else {
    // A drive path gives prefix "C:" and rest after "C:\".
    prefix = path.substr(0, 2);
    rest = path.size() > 3 ? path.substr(3) : std::string();
  }

  size_t last = rest.rfind('\\');
  if (last == std::string::npos) return path;
  const std::string name = rest.substr(last + 1);
  std::string middle = rest.substr(0, last);
  const std::string marker = "\\...\\";
  const std::string shortest = prefix + marker + name;
  // 5 is the length of the marker.
  if (static_cast<int64_t>(name.size() + prefix.size() + 5) >= width) return shortest;

  // "C:\one\two\three\file.txt" at width 20: dropping "three" gives 23 characters, dropping "two"
  // gives "C:\one\...\file.txt" at 19, which is returned.
  for (;;) {
    size_t cut = middle.rfind('\\');
    if (cut != std::string::npos) middle.erase(cut);
    std::string candidate = prefix + "\\" + middle + marker + name;
    if (static_cast<int64_t>(candidate.size()) <= width) return candidate;
    if (cut == std::string::npos) return shortest;
  }
}

void FileTimeToTime(const FILETIME& fileTime, int32_t& out) {
  // Set first so that each early return leaves the current time.
  out = static_cast<int32_t>(std::time(nullptr));
  FILETIME local;
  SYSTEMTIME fields;
  if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &fields)) return;
  std::tm record = {};
  record.tm_sec = fields.wSecond;
  record.tm_min = fields.wMinute;
  record.tm_hour = fields.wHour;
  // The clamps keep mktime's input in range, and the 2037 cap keeps the seconds within int32_t.
  record.tm_mday = (fields.wDay < 1 || fields.wDay > 31) ? 1 : fields.wDay;
  record.tm_mon = std::clamp<int>(fields.wMonth, 1, 12) - 1;
  record.tm_year = std::clamp<int>(fields.wYear, 1900, 2037) - 1900;
  // -1 lets mktime work out whether daylight saving applied at that local time.
  record.tm_isdst = -1;
  std::time_t seconds = std::mktime(&record);
  // Mktime's failure value and times before 1970 (a year clamped to 1900 among them) are negative,
  // so these keep the current time.
  if (seconds < 0) return;
  out = static_cast<int32_t>(seconds);
}

}  // namespace cleanup
