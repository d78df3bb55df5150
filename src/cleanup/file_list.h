// The ordered list of files and folders that the clean-up works through, filled from one path
// or from a scan of a folder tree, and the path shortening used by status controls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cleanup {

constexpr uint32_t kAttributesUnset = 0xFFFFFFFFu;
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kAttributeFolder = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;
// Junctions and symbolic links. Their targets are not part of the tree being cleaned up.
constexpr uint32_t kAttributeReparsePoint = 0x400;

// One file or folder as a directory search reported it.
struct FileEntry {
  uint32_t userValue = 0;
  std::string path;
  uint32_t attributes = kAttributesUnset;  // all bits set: never filled
  uint64_t size = 0;
  // Seconds since 1 January 1970 UTC; 0 until filled.
  int32_t created = 0;
  int32_t accessed = 0;
  int32_t modified = 0;

  // path = folder (which should end in a backslash) followed by the result's name.
  void SetFromFindData(const WIN32_FIND_DATAW& findData, const std::string& folder, uint32_t value);
  // Fills the entry from the first match of path (which may hold wildcards); leaves it as it
  // was when nothing matches.
  void SetFromPath(const std::string& path, uint32_t value);

  bool IsFolder() const { return (attributes & kAttributeFolder) != 0; }
};

enum SortMode : int32_t {
  SortAppend = 0,
  SortSizeAscending = 2,
  SortSizeDescending = 3,
  SortPathAscending = 4,
  SortPathDescending = 5,
};

class FileList {
 public:
  static constexpr size_t kGrowthStep = 50;
  // Milliseconds between two pumps of a scan that nothing can cancel and nothing shows.
  static constexpr DWORD kPumpInterval = 20;

  FileList() = default;
  virtual ~FileList() = default;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // Inserts a copy of entry where mode puts it, ahead of entries that compare equal, and
  // returns its position.
  virtual int32_t Add(const FileEntry& entry, int32_t mode);
  int32_t AddFile(const std::string& path, int32_t mode);
  // Lists the subfolders of folder (entered when recurse is set, listed when includeFolders is
  // set) and the files matching pattern, depth first. Returns the number of entries added.
  // Subfolders that are reparse points are listed but never entered.
  int32_t AddFolder(const std::string& folder, const std::string& pattern, int32_t recurse,
                    int32_t mode, int32_t includeFolders, const int* cancelFlag,
                    volatile LONG* counter);
  void PumpMessages();

  size_t GetSize() const { return m_entries.size(); }
  size_t GetCapacity() const { return m_capacity; }
  const FileEntry& operator[](size_t index) const { return m_entries[index]; }
  FileEntry& operator[](size_t index) { return m_entries[index]; }
  void RemoveAll();

  HWND folderStatusText = nullptr;
  HWND fileStatusText = nullptr;
  int32_t noPump = 0;

 private:
  void Reserve(size_t count);
  // The scan's pump before each folder result. Without a cancel flag or a status control nothing
  // depends on a pump per result, so it runs every few milliseconds only.
  void PumpDuringScan(const int* cancelFlag);
  int32_t AddScanned(const WIN32_FIND_DATAW& findData, const std::string& folder, int32_t mode,
                     volatile LONG* counter);

  std::vector<FileEntry> m_entries;
  size_t m_capacity = 0;
  bool m_scanPumped = false;
  DWORD m_lastScanPump = 0;
};

// Compares two paths case-sensitively as unsigned bytes, a double-byte character of codePage
// counting as one unit (lead byte first). Negative, zero or positive like strcmp.
int CompareAnsiPaths(const std::string& a, const std::string& b, UINT codePage = CP_UTF8);

// Elides the folders nearest the file name until the path fits width characters. The result
// can still be longer when the prefix and the file name alone do not fit.
std::string ShortenPathForDisplay(const std::string& path, int32_t width);

// Converts a file time to seconds since 1970; falls back to the current time for times that
// cannot be converted or lie before 1970.
void FileTimeToTime(const FILETIME& fileTime, int32_t& out);

}  // namespace cleanup
