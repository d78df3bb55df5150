/*
 * Test helpers for temporary folders, whole-file reads and writes, build paths and listing
 * extraction folders. TempDir creates its folder on construction and removes it on destruction,
 * and the file helpers throw on failure.
 */
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define LP_GETPID _getpid
#else
#include <unistd.h>
#define LP_GETPID getpid
#endif

namespace testing_support {

// Names join the process id, a clock stamp and a serial shared by every TempDir in the process, so
// a clash just moves on to the next serial; after 100 taken names it throws.
TempDir::TempDir() {
  static std::atomic<int> serial{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    m_path = std::filesystem::temp_directory_path() /
             ("lp-test-" + std::to_string(LP_GETPID()) + "-" + std::to_string(stamp) + "-" +
              std::to_string(serial++));
    if (std::filesystem::create_directory(m_path)) return;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// Errors are ignored here so that the destructor never throws; whatever cannot be removed stays.
TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files would stop the removal on Windows.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

// Truncates an existing file; a failed open or write throws.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// For example, /tmp/a/b becomes Z:\tmp\a\b on Windows; relative paths only get backslashes.
std::string BuildPath(const std::string& linuxPath) {
#ifdef _WIN32
  // Wine maps the Linux root to drive Z:.
  std::string path = linuxPath;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
#else
  return linuxPath;
#endif
}

std::vector<std::string> ExtractionFolders(const std::string& base) {
  std::vector<std::string> found;
  std::error_code error;
  // rfind from position 0 is a prefix test; a listing error ends the loop at once, giving no
  // names.
  for (const auto& entry : std::filesystem::directory_iterator(base, error))
    if (entry.path().filename().string().rfind("qb_ext_temp_", 0) == 0)
      found.push_back(entry.path().filename().string());
  return found;
}

}  // namespace testing_support
