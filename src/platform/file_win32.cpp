#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <vector>

#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/wide.h"

namespace platform {

namespace {
bool Record(BOOL ok) { return ok != FALSE; }

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;
}  // namespace

OsError LastError() { return GetLastError(); }

std::string SystemErrorMessage(OsError error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (n != 0 && text != nullptr) {
    result = Narrow(text, n);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
      result.pop_back();
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "System error " + std::to_string(error);
  return result;
}

bool IsAlreadyExistsError(OsError error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_path(std::move(other.m_path)), m_error(other.m_error) {
  other.m_handle = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = other.m_handle;
    m_path = std::move(other.m_path);
    m_error = other.m_error;
    other.m_handle = nullptr;
  }
  return *this;
}

static void* OpenWith(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                      OsError& error) {
  HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    SetLastError(error);
    return nullptr;
  }
  return h;
}

bool File::OpenRead(const std::string& path) {
  Close();
  m_path = path;
  m_handle = OpenWith(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, m_error);
  return m_handle != nullptr;
}

bool File::Create(const std::string& path) {
  Close();
  m_path = path;
  m_handle = OpenWith(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, m_error);
  return m_handle != nullptr;
}

bool File::CreateNew(const std::string& path) {
  Close();
  m_path = path;
  m_handle = OpenWith(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, m_error);
  return m_handle != nullptr;
}

bool File::IsOpen() const { return m_handle != nullptr; }

void File::Fail() {
  m_error = GetLastError();
  throw CFileException(m_error, m_path);
}

uint64_t File::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_handle, &size)) Fail();
  return static_cast<uint64_t>(size.QuadPart);
}

void File::Seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN)) Fail();
}

size_t File::Read(void* buffer, size_t n) {
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < n) {
    DWORD want = static_cast<DWORD>(n - done > 0x40000000 ? 0x40000000 : n - done);
    DWORD got = 0;
    if (!ReadFile(m_handle, out + done, want, &got, nullptr)) Fail();
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t File::ReadAt(uint64_t offset, void* buffer, size_t n) {
  // A move of the file pointer and a plain read rather than a read through OVERLAPPED: Wine turns
  // every OVERLAPPED read into a round trip to its server (for a completion port the handle never
  // has), while both of these stay in the process. Nobody reads on from where this leaves the
  // pointer.
  Seek(offset);
  return Read(buffer, n);
}

void File::Write(const void* buffer, size_t n) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    DWORD want = static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n);
    DWORD put = 0;
    if (!WriteFile(m_handle, in, want, &put, nullptr)) Fail();
    in += put;
    n -= put;
  }
}

void File::Close() {
  if (m_handle != nullptr) {
    CloseHandle(m_handle);
    m_handle = nullptr;
  }
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint32_t GetAttributes(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

bool SetAttributes(const std::string& path, uint32_t attributes) {
  return Record(SetFileAttributesW(Widen(path).c_str(), attributes));
}

bool CreateFolder(const std::string& path) {
  return Record(CreateDirectoryW(Widen(path).c_str(), nullptr));
}

bool CreateFolderChain(const std::string& path) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  // Skip the drive ("C:\") or the server and share ("\\server\share\") before creating.
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    start = 3;
  } else if (path.rfind("\\\\", 0) == 0) {
    size_t server = path.find('\\', 2);
    start = server == std::string::npos ? path.size() : path.find('\\', server + 1);
    if (start == std::string::npos) start = path.size();
  }
  for (size_t pos = path.find('\\', start); pos != std::string::npos;
       pos = path.find('\\', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (!part.empty() && !IsFolder(part) && !CreateDirectoryW(Widen(part).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  return IsFolder(path);
}

bool RemoveFile(const std::string& path) { return Record(DeleteFileW(Widen(path).c_str())); }
bool RemoveFolder(const std::string& path) { return Record(RemoveDirectoryW(Widen(path).c_str())); }
bool RenameFile(const std::string& from, const std::string& to) {
  return Record(MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING));
}

namespace {
// The DOS date and time as a file time (read as local time) and the current time.
bool DosToFileTimes(uint16_t dosDate, uint16_t dosTime, FILETIME& written, FILETIME& now) {
  FILETIME local;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &written)) return false;
  GetSystemTimeAsFileTime(&now);
  return true;
}
}  // namespace

bool File::SetDosTime(uint16_t dosDate, uint16_t dosTime) {
  if (!IsCalendarDosTime(dosDate, dosTime)) return true;
  FILETIME written, now;
  if (!DosToFileTimes(dosDate, dosTime, written, now)) return false;
  return Record(SetFileTime(m_handle, nullptr, &now, &written));
}

bool SetDosTime(const std::string& path, uint16_t dosDate, uint16_t dosTime) {
  if (!IsCalendarDosTime(dosDate, dosTime)) return true;
  FILETIME written, now;
  if (!DosToFileTimes(dosDate, dosTime, written, now)) return false;
  HANDLE h =
      CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = SetFileTime(h, nullptr, &now, &written);
  DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return ok != FALSE;
}

int64_t GetModifiedTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - kEpochDelta;
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return std::string();
  const std::wstring wide = Widen(path);
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return std::string();
  std::vector<wchar_t> buffer(need);
  const DWORD n = GetFullPathNameW(wide.c_str(), need, buffer.data(), nullptr);
  if (n == 0 || n >= need) return std::string();
  return Narrow(buffer.data(), n);
}

std::string VerbatimPath(const std::string& fullPath) {
  const std::string& p = fullPath;
  const bool onDrive = p.size() >= 3 &&
                       ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                       p[1] == ':' && p[2] == '\\';
  const bool onShare = p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '?' && p[2] != '.';
  if (!onDrive && !onShare) return fullPath;
  // The form skips the folding of "." and "..", so a path that needs it stays as it is: a
  // forward slash, or a part that is empty, "." or "..".
  size_t start = onDrive ? 3 : 2;
  for (size_t i = start; i <= p.size(); ++i) {
    if (i < p.size() && p[i] == '/') return fullPath;
    if (i < p.size() && p[i] != '\\') continue;
    const size_t length = i - start;
    if (length == 0 || (length <= 2 && p.compare(start, length, "..", length) == 0))
      return fullPath;
    start = i + 1;
  }
  return onDrive ? "\\\\?\\" + p : "\\\\?\\UNC\\" + p.substr(2);
}

namespace {
// Memory that the security calls hand out with LocalAlloc, freed without disturbing the error
// code of a failure that follows its use.
struct LocalMemory {
  void* p = nullptr;
  ~LocalMemory() {
    const DWORD error = GetLastError();
    if (p != nullptr) LocalFree(p);
    SetLastError(error);
  }
};

// The user the process runs as, in the string form of a security identifier ("S-1-5-21-...");
// empty text (and the reason as the last error) when its token cannot be read.
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size > 0 ? size : 1);
  const BOOL read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) {
    SetLastError(error);
    return std::string();
  }
  LocalMemory text;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  if (!ConvertSidToStringSidA(user->User.Sid, reinterpret_cast<char**>(&text.p)))
    return std::string();
  return static_cast<const char*>(text.p);
}
}  // namespace

bool CreatePrivateFolder(const std::string& path) {
  const std::string user = CurrentUserSid();
  if (user.empty()) return false;
  // A protected DACL ("P") inherits nothing from the folder above; each entry grants full access
  // and is passed on to files and folders below ("OICI"). Whoever is not listed cannot open the
  // folder, so nobody else can plant or swap a file between extraction and start.
  const std::string sddl = "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.p),
          nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.p, FALSE};
  return CreateDirectoryW(Widen(path).c_str(), &attributes) != FALSE;
}

}  // namespace platform

namespace platform {

void FileView::Release() {
  if (m_base != nullptr) UnmapViewOfFile(m_base);
  m_base = nullptr;
  m_length = 0;
  m_data = nullptr;
}

FileView File::MapView(uint64_t offset, size_t n) const {
  FileView view;
  if (m_handle == nullptr || n == 0) return view;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t start = offset - offset % system.dwAllocationGranularity;
  const uint64_t length = offset - start + n;
  if (length > SIZE_MAX) return view;
  // The section lives on with the view; its handle is not needed beyond this call.
  HANDLE section = CreateFileMappingW(m_handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return view;
  void* base = MapViewOfFile(section, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<SIZE_T>(length));
  CloseHandle(section);
  if (base == nullptr) return view;
  view.m_base = base;
  view.m_length = static_cast<size_t>(length);
  view.m_data = static_cast<const uint8_t*>(base) + (offset - start);
  return view;
}

}  // namespace platform
