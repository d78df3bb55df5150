/*
 * Loads a TOML build file into a flat list of settings. ReadText reads the whole file under a size
 * cap, and toml++ parses it. Each top-level key becomes a BuildFileSetting holding its kind, its
 * values as text, its line, and a word for its type used in messages. Tables, floats and dates
 * keep Kind::kOther and no values; keys are not checked here. FromFileFolder resolves a path value
 * against the build file's folder.
 */
#include "pack/build_file.h"

#include <toml++/toml.h>
#include <algorithm>

#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

// A build file is a few lines; anything far larger is not one.
constexpr uint64_t kMaxBuildFile = 1 << 20;

std::string ReadText(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path))
    throw BuildFileError(path + ": cannot read: " + platform::SystemErrorMessage(file.Error()));
  try {
    const uint64_t size = file.Size();
    // The size is checked before the buffer is allocated, so an oversized file is refused without
    // being read.
    if (size > kMaxBuildFile)
      throw BuildFileError(path + ": " + std::to_string(size) +
                           " bytes; a build file holds at most " + std::to_string(kMaxBuildFile));
    std::string text(static_cast<size_t>(size), '\0');
    size_t read = 0;
    // Reading stops when Read returns 0, and the text is cut to what was read. A file that shrank
    // after Size() gives the shorter text; one that grew is read only up to the size first seen.
    while (read < text.size()) {
      const size_t n = file.Read(&text[read], text.size() - read);
      if (n == 0) break;
      read += n;
    }
    text.resize(read);
    return text;
  } catch (const CFileException& e) {
    throw BuildFileError(path + ": cannot read: " + platform::SystemErrorMessage(e.m_lOsError));
  }
}

std::string Where(const std::string& path, const toml::source_position& at) {
  return path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

const char* Found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "a list";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number with a fraction";
    case toml::node_type::boolean:
      return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    default:
      return "nothing";
  }
}

bool IsAbsolute(const std::string& path) {
  if (path.empty()) return false;
  // '/' starts an absolute path on every host.
  if (path[0] == '/') return true;
  if (platform::kPathSeparator != '\\') return false;
  // Windows: "\folder", "\\server\share", "C:\folder" (and "C:name", which is not relative to
  // the file's folder either).
  return path[0] == '\\' || (path.size() >= 2 && path[1] == ':');
}

}  // namespace

BuildFile ReadBuildFile(const std::string& path) {
  const std::string text = ReadText(path);
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw BuildFileError(Where(path, e.source().begin) + ": " + std::string(e.description()));
  }
  BuildFile file;
  file.path = path;
  for (const auto& [key, node] : table) {
    BuildFileSetting setting;
    setting.key = std::string(key.str());
    setting.line = node.source().begin.line;
    setting.found = Found(node);
    // Each value is tried as a boolean, a string, an integer and a list, in that order; anything
    // else keeps Kind::kOther, and only `found` describes it.
    if (const auto* flag = node.as_boolean()) {
      setting.kind = BuildFileSetting::Kind::kBoolean;
      setting.flag = flag->get();
    } else if (const auto* string = node.as_string()) {
      setting.kind = BuildFileSetting::Kind::kString;
      setting.values.push_back(string->get());
    } else if (const auto* number = node.as_integer()) {
      setting.kind = BuildFileSetting::Kind::kInteger;
      // An integer is kept as its decimal digits: -5 is stored as "-5".
      setting.values.push_back(std::to_string(number->get()));
    } else if (const auto* list = node.as_array()) {
      setting.kind = BuildFileSetting::Kind::kList;
      for (const toml::node& item : *list) {
        const auto* itemText = item.as_string();
        // A list fails at its first non-string item, so ["a", 1] is refused at the 1, described as
        // "an integer".
        if (!itemText)
          throw BuildFileError(Where(path, item.source().begin) + ": " + setting.key +
                               ": a list of strings is wanted; this item is " + Found(item));
        setting.values.push_back(itemText->get());
      }
    }
    file.settings.push_back(std::move(setting));
  }
  // The table is iterated in its own order, not the file's, so the settings are sorted by line
  // afterwards; the stable sort keeps ties in table order.
  std::stable_sort(
      file.settings.begin(), file.settings.end(),
      [](const BuildFileSetting& a, const BuildFileSetting& b) { return a.line < b.line; });
  return file;
}

std::string FromFileFolder(const std::string& file, const std::string& value) {
  // An empty or absolute value is returned as it is.
  if (value.empty() || IsAbsolute(value)) return value;
  const size_t slash = file.find_last_of(platform::kPathSeparator == '\\' ? "/\\" : "/");
  // A file with no folder part lies in the current folder, so the value needs nothing added.
  if (slash == std::string::npos) return value;
  // Keeps the file's path up to and including its last separator: "cfg/launchpack.toml" with "app"
  // gives "cfg/app".
  return file.substr(0, slash + 1) + value;
}

}  // namespace pack
