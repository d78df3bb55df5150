/*
 * The POSIX file layer, built on open, read, pread, write and stat. Each failing call stores errno
 * in a thread-local last error, which LastError returns. File methods also keep the code in
 * m_error, and Read, Write, Seek and Size raise CFileException. Creating below an extraction
 * folder walks one component at a time with openat and O_NOFOLLOW, so a link planted inside cannot
 * redirect it. MapView never maps, so callers always take the read path.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/file.h"

namespace platform {

namespace {
// Kept per thread, so a failure on another thread cannot overwrite the code a caller is about to
// read.
thread_local OsError g_lastError = 0;

// Passes the result through and, on failure, captures errno before any later call can change it.
bool Record(bool ok) {
  if (!ok) g_lastError = static_cast<OsError>(errno);
  return ok;
}
}  // namespace

OsError LastError() { return g_lastError; }

std::string SystemErrorMessage(OsError error) { return std::strerror(static_cast<int>(error)); }

bool IsAlreadyExistsError(OsError error) { return error == EEXIST; }

File::~File() { Close(); }

// The source is left with no descriptor, so its destructor closes nothing a second time.
File::File(File&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_error(other.m_error) {
  other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Any descriptor this object already holds is closed before it takes over the other's.
    Close();
    m_fd = other.m_fd;
    m_path = std::move(other.m_path);
    m_error = other.m_error;
    other.m_fd = -1;
  }
  return *this;
}

static int OpenWith(const std::string& path, int flags, OsError& error) {
  // O_CLOEXEC keeps the descriptor out of child processes; for a newly created file, 0666 is
  // reduced by the process umask.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = static_cast<OsError>(errno);
    g_lastError = error;
  }
  return fd;
}

bool File::OpenRead(const std::string& path) {
  Close();
  m_path = path;
  // Opening a FIFO waits for a writer, and reading a device may never end: the file is opened
  // without waiting and kept only when it is a regular file.
  m_fd = OpenWith(path, O_RDONLY | O_NONBLOCK, m_error);
  if (m_fd >= 0) {
    struct stat st {};
    int error = 0;
    // Any rejection closes the descriptor and records the reason: EISDIR for a folder, EINVAL for
    // a FIFO, device or socket. The last branch clears O_NONBLOCK, so later reads of the regular
    // file block as usual.
    if (::fstat(m_fd, &st) != 0)
      error = errno;
    else if (S_ISDIR(st.st_mode))
      error = EISDIR;
    else if (!S_ISREG(st.st_mode))
      error = EINVAL;
    else if (::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
      error = errno;
    if (error != 0) {
      ::close(m_fd);
      m_fd = -1;
      m_error = static_cast<OsError>(error);
      g_lastError = m_error;
    }
  }
  return m_fd >= 0;
}

bool File::Create(const std::string& path) {
  Close();
  m_path = path;
  // An existing file is truncated to zero length and keeps its current permissions; the mode only
  // applies when the file is created.
  m_fd = OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, m_error);
  return m_fd >= 0;
}

bool File::CreateNew(const std::string& path) {
  Close();
  m_path = path;
  // O_EXCL makes the call fail with EEXIST when anything already has the name, a dangling link
  // included.
  m_fd = OpenWith(path, O_RDWR | O_CREAT | O_EXCL, m_error);
  return m_fd >= 0;
}

bool File::IsOpen() const { return m_fd >= 0; }

void File::Fail() {
  // errno is copied first, before building the exception can change it.
  m_error = static_cast<OsError>(errno);
  g_lastError = m_error;
  throw CFileException(m_error, m_path);
}

uint64_t File::Size() {
  struct stat st {};
  // The size comes from fstat on the descriptor, so it describes the open file even if its name
  // has since moved.
  if (::fstat(m_fd, &st) != 0) Fail();
  return static_cast<uint64_t>(st.st_size);
}

void File::Seek(uint64_t offset) {
  // Only the position is set; Read picks it up, while ReadAt ignores it.
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) Fail();
}

size_t File::Read(void* buffer, size_t n) {
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < n) {
    ssize_t got = ::read(m_fd, out + done, n - done);
    if (got < 0) {
      // An interrupted call is retried without counting anything.
      if (errno == EINTR) continue;
      Fail();
    }
    // A return of zero means end of file, so the count falls short only there.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t File::ReadAt(uint64_t offset, void* buffer, size_t n) {
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < n) {
    // pread leaves the shared position alone. Each retry reads at offset plus what is already
    // done: after 100 of 300 bytes, it asks for 200 bytes at offset + 100.
    ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail();
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void File::Write(const void* buffer, size_t n) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    // write may store fewer bytes than asked; the loop moves past what was stored and writes the
    // rest.
    ssize_t put = ::write(m_fd, in, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail();
    }
    in += put;
    n -= static_cast<size_t>(put);
  }
}

void File::Close() {
  // A second Close does nothing, because the descriptor is reset to -1.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // An empty path counts as missing. stat follows links, so a link to an existing target exists
  // and a dangling one does not.
  return Record(!path.empty() && ::stat(path.c_str(), &st) == 0);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  // Follows links, unlike GetAttributes; a failure gives false and leaves the last error as it is.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t GetAttributes(const std::string& path) {
  struct stat st {};
  // lstat is used, so a link gets the reparse-point bit rather than its target's attributes.
  if (!Record(::lstat(path.c_str(), &st) == 0)) return kInvalidAttributes;
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (S_ISLNK(st.st_mode)) attributes |= kAttrReparsePoint;
  // Read-only only when no one has a write bit: mode 0644 is writable, while 0444 is read-only.
  if ((st.st_mode & 0222) == 0) attributes |= kAttrReadOnly;
  // A plain writable file sets no bit, so it reports kAttrNormal, as Windows does.
  return attributes == 0 ? kAttrNormal : attributes;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (!Record(::stat(path.c_str(), &st) == 0)) return false;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, which chmod
  // does not take.
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly) {
    // Read-only clears every write bit, so 0664 becomes 0444; clearing it adds only the owner's
    // write bit, so 0444 becomes 0644.
    mode &= static_cast<mode_t>(~0222);
  } else if ((mode & 0200) == 0) {
    mode |= 0200;
  }
  return Record(::chmod(path.c_str(), mode) == 0);
}

bool CreateFolder(const std::string& path) { return Record(::mkdir(path.c_str(), 0777) == 0); }

bool CreateFolderChain(const std::string& path) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  // Starting the search at index 1 skips a leading slash, so an absolute path never tries to
  // create the root. Each prefix ending at a slash is made when missing: a/b/c makes a, then a/b,
  // and a/b/c is made after the loop.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    // EEXIST is accepted because the folder may appear between the check and the mkdir.
    if (!IsFolder(part) && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return Record(false);
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return Record(false);
  // mkdir may have met EEXIST from a file of that name, so the result is checked, and a non-folder
  // gives ENOTDIR.
  if (IsFolder(path)) return true;
  g_lastError = ENOTDIR;
  return false;
}

bool RemoveFile(const std::string& path) { return Record(::unlink(path.c_str()) == 0); }
bool RemoveFolder(const std::string& path) { return Record(::rmdir(path.c_str()) == 0); }
bool RenameFile(const std::string& from, const std::string& to) {
  return Record(::rename(from.c_str(), to.c_str()) == 0);
}

namespace {
// The DOS date and time read as local time: the last-write time, with last access now.
bool DosToTimes(uint16_t dosDate, uint16_t dosTime, struct timespec (&times)[2]) {
  std::tm tm{};
  // The DOS year counts from 1980 and tm_year from 1900, hence +80; DOS months start at 1 and
  // tm_mon at 0, hence -1.
  tm.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  tm.tm_mday = dosDate & 0x1F;
  tm.tm_hour = (dosTime >> 11) & 0x1F;
  tm.tm_min = (dosTime >> 5) & 0x3F;
  tm.tm_sec = (dosTime & 0x1F) * 2;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) {
    g_lastError = EINVAL;
    return false;
  }
  // UTIME_NOW in the access entry sets that time to now, and tv_sec is then ignored.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return true;
}
}  // namespace

bool File::SetDosTime(uint16_t dosDate, uint16_t dosTime) {
  if (!IsCalendarDosTime(dosDate, dosTime)) return true;
  struct timespec times[2];
  if (!DosToTimes(dosDate, dosTime, times)) return false;
  // futimens works on the open descriptor, so it reaches the file just written even if its name
  // has changed.
  return Record(::futimens(m_fd, times) == 0);
}

bool SetDosTime(const std::string& path, uint16_t dosDate, uint16_t dosTime) {
  if (!IsCalendarDosTime(dosDate, dosTime)) return true;
  struct timespec times[2];
  if (!DosToTimes(dosDate, dosTime, times)) return false;
  // With flags 0, utimensat follows a link at the path and changes the target's times.
  return Record(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

int64_t GetModifiedTime(const std::string& path) {
  struct stat st {};
  if (!Record(::stat(path.c_str(), &st) == 0)) return -1;
  // Whole seconds only: st_mtime drops any fraction.
  return static_cast<int64_t>(st.st_mtime);
}

std::string VerbatimPath(const std::string& fullPath) { return fullPath; }

std::string FullPath(const std::string& path) {
  if (path.empty()) return std::string();
  std::error_code error;
  // std::filesystem::absolute puts the current folder in front of a relative path without touching
  // the disk; a failure's code is kept as the last error.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    g_lastError = static_cast<OsError>(error.value());
    return std::string();
  }
  // lexically_normal folds "." and ".." parts, so /a/b/../c/. gives /a/c/. Trailing slashes are
  // then removed, leaving a lone / for the root.
  std::string full = absolute.lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

bool CreatePrivateFolder(const std::string& path) {
  // Mode 0700 before the umask gives only the owner access, and the umask can only remove bits.
  return Record(::mkdir(path.c_str(), 0700) == 0);
}

// Creating files and folders below an extraction folder without following links planted in it:
// every component is opened relative to the folder above it, with O_NOFOLLOW.
namespace {
// O_DIRECTORY refuses a non-folder and O_NOFOLLOW refuses a link at each step, so every step lands
// on a real folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts from doubled, leading or trailing slashes are dropped, so a//b/ gives a and b; the
  // <= lets the last part run to the end.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A descriptor of the folder reached from `folder` through the first `count` of `parts`
// (created when asked), or -1 with errno set when one is missing, is no folder or is a link.
int OpenChain(const std::string& folder, const std::vector<std::string>& parts, size_t count,
              bool create) {
  // An empty folder starts from the current folder; the start folder is opened with O_NOFOLLOW
  // too, so a link there is refused.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), kFolderFlags);
  for (size_t i = 0; dir >= 0 && i < count; ++i) {
    int next = -1;
    // When creating, a folder already there is accepted and then opened, and that open still
    // refuses a link or a file.
    if (!create || ::mkdirat(dir, parts[i].c_str(), 0777) == 0 || errno == EEXIST)
      next = ::openat(dir, parts[i].c_str(), kFolderFlags);
    // The errno from mkdirat or openat is saved around close, so the caller sees why the step
    // failed.
    int error = errno;
    ::close(dir);
    errno = error;
    dir = next;
  }
  return dir;
}
}  // namespace

bool CreateFolderChainBelow(const std::string& folder, const std::string& relative) {
  // The top folder is made by the ordinary chain; only the part below it is walked one component
  // at a time.
  if (!folder.empty() && !PathExists(folder) && !CreateFolderChain(folder)) return false;
  std::vector<std::string> parts = Components(relative);
  // count is parts.size(), so every component is created; an empty relative opens only the folder
  // itself.
  int dir = OpenChain(folder, parts, parts.size(), true);
  if (dir < 0) return Record(false);
  ::close(dir);
  return true;
}

bool File::CreateNewBelow(const std::string& folder, const std::string& relative) {
  Close();
  m_path = folder.empty() ? relative : folder + '/' + relative;
  std::vector<std::string> parts = Components(relative);
  int error = 0;
  // Every component but the last must already be a folder, since nothing is created here; the last
  // is the file. An empty relative gives EINVAL.
  int dir = parts.empty() ? -1 : OpenChain(folder, parts, parts.size() - 1, false);
  if (parts.empty()) error = EINVAL;
  if (dir >= 0) {
    // O_EXCL: whatever is there already (a file, a link, a FIFO) is left as it is.
    m_fd = ::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    if (m_fd < 0) error = errno;
    ::close(dir);
  } else if (error == 0) {
    // errno still holds the reason OpenChain failed, because it was restored around its close.
    error = errno;
  }
  if (m_fd < 0) {
    // The error goes both to this File and to the thread's last error.
    m_error = static_cast<OsError>(error);
    g_lastError = m_error;
  }
  return m_fd >= 0;
}

}  // namespace platform

namespace platform {

void FileView::Release() {
  // Nothing is ever mapped here (see MapView).
  m_base = nullptr;
  m_length = 0;
  m_data = nullptr;
}

FileView File::MapView(uint64_t, size_t) const {
  // Never mapped here: a file shortened by another process while it is mapped kills the reader
  // with SIGBUS, and nothing stops others from shortening it. Windows' sharing mode does.
  return FileView();
}

}  // namespace platform
