// Small helpers shared by the test programs of both builds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fresh, empty folder under the system's temporary folder, removed with all its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // The folder, or a name inside it, as the platform's 8-bit path text.
  std::string str() const { return m_path.string(); }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

// The names of the launcher's extraction folders ("qb_ext_temp_N") directly below `base`; none
// when `base` cannot be listed.
std::vector<std::string> ExtractionFolders(const std::string& base);

// A path from the build (a Linux path when the tests run under Wine) as this program can open it.
std::string BuildPath(const std::string& linuxPath);

}  // namespace testing_support
