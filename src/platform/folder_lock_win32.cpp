#include "platform/folder_lock.h"

#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <utility>
#include <vector>

#include "platform/system_dll.h"
#include "platform/wide.h"

namespace platform {

namespace {

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

std::string LockPath(const std::string& folder) { return folder + "\\" + kLockFileName; }

}  // namespace

FolderLock::~FolderLock() { Close(); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_path(std::move(other.m_path)),
      m_alone(other.m_alone) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_path = std::move(other.m_path);
    m_alone = other.m_alone;
  }
  return *this;
}

bool FolderLock::Create(const std::string& folder, bool alone) {
  Close();
  // The path first: once the file is open nothing may fail before its handle is kept.
  std::string path = LockPath(folder);
  // No sharing at all: while this handle (or a copy in the started program) is open, nobody can
  // open, change or delete the file, and so nobody can take the lock.
  // Shared, it lets other shared holders in, as Open does.
  const HANDLE h =
      CreateFileW(Widen(path).c_str(), alone ? GENERIC_READ | DELETE : GENERIC_READ,
                  alone ? 0 : FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_handle = h;
  m_path = std::move(path);
  m_alone = alone;
  return true;
}

FolderLock::Result FolderLock::Open(const std::string& folder, bool alone) {
  Close();
  std::string path = LockPath(folder);
  // A shared holder reads and lets others read; one who holds it alone shares nothing, and also
  // asks for the right to delete it.
  const DWORD access = alone ? GENERIC_READ | DELETE : GENERIC_READ;
  const DWORD share = alone ? 0 : FILE_SHARE_READ;
  const HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Result::kBusy;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Result::kAbsent;
    return Result::kFailed;
  }
  // Only a plain file of that name is our lock; a link could lead anywhere.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return Result::kAbsent;
  }
  m_handle = h;
  m_path = std::move(path);
  m_alone = alone;
  return Result::kHeld;
}

void FolderLock::Close() {
  if (m_handle == nullptr) return;
  CloseHandle(AsHandle(m_handle));
  m_handle = nullptr;
}

void FolderLock::Release() {
  if (m_handle == nullptr) return;
  if (!m_alone) {
    Close();
    return;
  }
  // Deleted as the handle closes, so no other launcher can take the lock in between and find a
  // folder that is being removed.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked = SetFileInformationByHandle(AsHandle(m_handle), FileDispositionInfo,
                                                 &disposition, sizeof disposition) != FALSE;
  Close();
  if (!marked) DeleteFileW(Widen(m_path).c_str());
}

void* FolderLock::InheritableHandle() {
  if (m_handle == nullptr) return nullptr;
  if (!SetHandleInformation(AsHandle(m_handle), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return nullptr;
  return m_handle;
}

namespace {

struct FindCloser {
  HANDLE h;
  ~FindCloser() {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

template <typename Keep>
std::vector<std::string> ListRealFolders(const std::string& base, const std::string& pattern,
                                         Keep keep) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  FindCloser find{FindFirstFileW(Widen(base + "\\" + pattern).c_str(), &data)};
  if (find.h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Narrow(data.cFileName);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || name == "." || name == "..")
      continue;
    // The listing's attributes, and the path's own once more: a link is skipped either way.
    if (keep(name) && IsRealFolder(base + "\\" + name)) names.push_back(name);
  } while (FindNextFileW(find.h, &data));
  return names;
}

}  // namespace

std::vector<std::string> NumberedFolders(const std::string& base, const std::string& prefix) {
  // The pattern also matches short (8.3) names: each long name is checked in full.
  return ListRealFolders(base, prefix + "*", [&prefix](const std::string& name) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  });
}

std::vector<std::string> Subfolders(const std::string& base) {
  return ListRealFolders(base, "*", [](const std::string&) { return true; });
}

bool RenameFolder(const std::string& from, const std::string& to) {
  return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) != FALSE;
}

bool IsRealFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsOwnedByCurrentUser(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool ours = owner != nullptr && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                   IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  HANDLE token = nullptr;
  if (!ours && owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size > 0 ? size : 1);
    if (GetTokenInformation(token, TokenUser, user.data(), size, &size))
      ours = EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) != FALSE;
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return ours;
}

std::string LocalAppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  const HRESULT result = ShellFolderPath(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, path);
  if (FAILED(result)) {
    SetLastError(static_cast<DWORD>(result & 0xFFFF));
    return std::string();
  }
  std::string folder = Narrow(path);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

}  // namespace platform
