// A build file: `build`'s options in TOML, kept beside the application and under version control,
// so that every build of it takes the same options. One key per option, named as its long form
// ("title", "version-string"), "folder" for the application folder; a string or an integer for
// an option with a value, a list of strings for a repeatable one, true or false for a flag.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

// The name `build` looks for in the current folder when it is given neither a folder nor a file.
constexpr const char* kDefaultBuildFile = "launchpack.toml";

// A file that cannot be read or is no TOML: "FILE:LINE:COLUMN: what is wrong".
class BuildFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BuildFileSetting {
  enum class Kind { kBoolean, kString, kInteger, kList, kOther };
  std::string key;
  uint32_t line = 0;
  Kind kind = Kind::kOther;
  bool flag = false;                // kBoolean's value
  std::vector<std::string> values;  // kString and kInteger: one (an integer as its digits); kList
  std::string found;                // what the value is, for messages: "a string", "a table", ...
};

struct BuildFile {
  std::string path;
  std::vector<BuildFileSetting> settings;  // in the order of their lines
};

// Reads and parses the file. A list whose items are not all strings is refused here too, at the
// first item that is not one.
BuildFile ReadBuildFile(const std::string& path);

// `value`, a path written in the file, as seen from the current folder: a relative path counts
// from the file's folder.
std::string FromFileFolder(const std::string& file, const std::string& value);

}  // namespace pack
