// File access for portable code. Windows: Win32 ANSI calls; POSIX: open/pread/write.
// Paths are 8-bit text: the ANSI code page on Windows, UTF-8 on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

using OsError = unsigned long;

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Windows attribute bits, used on both platforms.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// The error code of the last failed call of this layer (GetLastError / errno).
OsError LastError();
// The system's text for an error code.
std::string SystemErrorMessage(OsError error);

// A read-only view of part of a file; unmapped on destruction. Empty when the system could not
// map it: callers then read the file instead.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  bool IsMapped() const { return m_data != nullptr; }
  // The first byte asked for.
  const uint8_t* Data() const { return m_data; }

 private:
  friend class File;
  void Release();
  void* m_base = nullptr;  // where the mapping starts, at the system's alignment
  size_t m_length = 0;     // from m_base
  const uint8_t* m_data = nullptr;
};

// An open file; closed on destruction. Open* report failure by result and keep the error code;
// Read, Write, Seek and Size raise CFileException.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading; others may read but not write.
  bool OpenRead(const std::string& path);
  // Creates (or truncates) a file for writing; others may not write.
  bool Create(const std::string& path);
  // Creates a file that must not exist yet, for writing and reading back; others may only read.
  bool CreateNew(const std::string& path);
  // Creates `relative` (kPathSeparator separators) below the existing `folder` as CreateNew
  // does: never over anything already there, under that name or any other the file system takes
  // for it (another case, a short name), and never through a link: POSIX walks from the folder
  // one component at a time and refuses a link; Windows refuses a reparse point at the file.
  bool CreateNewBelow(const std::string& folder, const std::string& relative);

  bool IsOpen() const;
  const std::string& Path() const { return m_path; }
  OsError Error() const { return m_error; }

  uint64_t Size();
  void Seek(uint64_t offset);
  // Reads up to n bytes at the current position; fewer only at the end of the file.
  size_t Read(void* buffer, size_t n);
  // Reads up to n bytes at the offset; fewer only at the end. Leaves the position for Read
  // unspecified: callers that mix both Seek before their next Read.
  size_t ReadAt(uint64_t offset, void* buffer, size_t n);
  void Write(const void* buffer, size_t n);
  // Maps n bytes (n > 0) at the offset of a file opened for reading (Windows only, where the
  // sharing mode keeps others from shortening it); an empty view when it cannot. The view stays
  // valid after the file is closed.
  FileView MapView(uint64_t offset, size_t n) const;
  // Last-write time from a DOS date and time read as local time; last-access time now. Call it
  // after the last Write: writing moves the last-write time on. A date and time that name no
  // moment (see IsCalendarDosTime) set nothing, and the file keeps the times it has: that is no
  // failure. False when a time cannot be set.
  bool SetDosTime(uint16_t dosDate, uint16_t dosTime);
  void Close();

 private:
  [[noreturn]] void Fail();
#ifdef _WIN32
  void* m_handle = nullptr;
#else
  int m_fd = -1;
#endif
  std::string m_path;
  OsError m_error = 0;
};

// The existence test: true when the path names a file or a folder.
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
// Windows attribute bits of a path, kInvalidAttributes when it names nothing.
uint32_t GetAttributes(const std::string& path);
// Sets the Windows attribute bits (POSIX: read-only clears the write bits; others ignored).
bool SetAttributes(const std::string& path, uint32_t attributes);
// Creates one folder. False when it exists already or cannot be made (see LastError).
bool CreateFolder(const std::string& path);
// Creates a folder and every missing folder above it. True when the folder exists afterwards.
bool CreateFolderChain(const std::string& path);
// Creates `relative` and the folders above it below the existing `folder`, following no link
// below `folder` (and on POSIX not `folder` itself when it is a link). Windows refuses reparse
// points below `folder`. True when the folder exists afterwards.
bool CreateFolderChainBelow(const std::string& folder, const std::string& relative);
bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Last-write time from a DOS date and time read as local time; last-access time now. As
// File::SetDosTime, a date and time that name no moment set nothing.
bool SetDosTime(const std::string& path, uint16_t dosDate, uint16_t dosTime);
// True when a DOS date and time name a real moment: a month of 1 to 12, a day that month has in
// that year, an hour below 24, a minute below 60 and seconds below 60. Archives hold others (all
// bits set, all zero, 30 February, hour 25), whose files unzip tools still extract.
bool IsCalendarDosTime(uint16_t dosDate, uint16_t dosTime);
// Last-write time in seconds since 1970 (UTC), -1 when it cannot be read.
int64_t GetModifiedTime(const std::string& path);
// True when LastError() means "already exists".
bool IsAlreadyExistsError(OsError error);

// The absolute form of a path, resolved against the current folder without touching the disk:
// on Windows as GetFullPathName gives it (backslashes only, "." and ".." folded, a drive-relative
// "C:x" resolved against that drive's current folder). Empty text when it cannot be resolved.
std::string FullPath(const std::string& path);
// A full path (as the system gives a module's) in the form Windows hands to the file system
// unchanged, "\\?\C:\..." or "\\?\UNC\server\...": a name like a device's (con.exe, NUL.txt)
// then names the file, not the device. A path that is not plainly full (a "." or ".." part, a
// forward slash, already in that form) is returned as it is, and so is every path on POSIX.
std::string VerbatimPath(const std::string& fullPath);
// Creates one folder that only the current user can open (on Windows also SYSTEM and the
// Administrators), whatever the folder above it allows, and that passes the same protection on
// to everything made in it. False when it exists already or cannot be made (see LastError).
bool CreatePrivateFolder(const std::string& path);

}  // namespace platform
