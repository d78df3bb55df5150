/*
 * Walks an application folder depth-first into a flat list of SourceItem entries, pushing each
 * folder before recursing into it so it precedes its contents. Within a folder, names are taken in
 * byte order and each is checked in turn: valid UTF-8, name_check rules, a case-only clash with a
 * sibling, a link to a folder, a special file, and a size over 32 bits. The first problem throws
 * through ErrorAbout. The file also turns seconds into DOS date and time and reads
 * SOURCE_DATE_EPOCH.
 */
#include "pack/source_tree.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "bytes/utf8.h"
#include "extract/name_check.h"
#include "pack/pack_error.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace pack {

namespace {
// ZIP without its 64-bit extension, which the launcher does not read, holds sizes in 32 bits.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;
// Folders keep these bits minus the archive bit; files keep all four.
constexpr uint32_t kKeptFileAttributes = platform::kAttrReadOnly | platform::kAttrHidden |
                                         platform::kAttrSystem | platform::kAttrArchive;

// A separator is added only when `folder` is non-empty and does not already end in one, so an
// empty folder yields the name alone.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == platform::kPathSeparator)
    return folder + name;
  return folder + platform::kPathSeparator + name;
}

void Walk(const std::string& folderPath, const std::string& prefix, std::vector<SourceItem>& out) {
  std::vector<platform::FolderItem> items;
  try {
    items = platform::ListFolder(folderPath);
  } catch (const CFileException& e) {
    throw ErrorAbout(e.m_strFileName.empty() ? folderPath : e.m_strFileName,
                     "cannot read: " + platform::SystemErrorMessage(e.m_lOsError));
  }
  // Sorting here makes the entry order independent of the order ListFolder returns.
  std::sort(
      items.begin(), items.end(),
      [](const platform::FolderItem& a, const platform::FolderItem& b) { return a.name < b.name; });
  // Maps each case-folded name to the first name that folded to it, for this folder only: "Readme"
  // then "README" collide, while the same names in different folders do not.
  std::map<std::string, std::string> folded;
  for (const platform::FolderItem& item : items) {
    std::string path = Join(folderPath, item.name);
    // Names from the system are UTF-8 (on Windows, converted from its wide names).
    if (!utf8::IsValid(item.name)) throw ErrorAbout(path, "the name cannot be written as UTF-8");
    const std::string& name = item.name;
    std::string problem = name_check::ComponentProblem(name);
    if (!problem.empty()) throw ErrorAbout(path, problem);
    // The insert does not happen when the key exists, so `it->second` is the earlier name for the
    // message.
    auto [it, fresh] = folded.emplace(FoldCase(name), name);
    if (!fresh)
      throw ErrorAbout(path, "differs from '" + it->second +
                                 "' only in case; Windows would keep only one of them");
    if (item.isLink && item.isFolder)
      throw ErrorAbout(path, "is a link to a folder; copy the folder in instead");
    if (item.isSpecial)
      throw ErrorAbout(path, std::string(item.isLink ? "is a link to" : "is") +
                                 " neither a file nor a folder (a FIFO, socket or device); only "
                                 "files and folders can be packed");
    if (!item.isFolder && item.size > kMaxFileSize)
      throw ErrorAbout(path, "is " + std::to_string(item.size) +
                                 " bytes; the launcher reads files of at most " +
                                 std::to_string(kMaxFileSize) + " bytes");
    SourceItem source;
    source.path = path;
    source.name = prefix + name;
    source.isFolder = item.isFolder;
    source.modified = item.modified;
    if (item.isFolder) {
      source.name += '/';
      // The directory bit is always set, and the archive bit is masked out even when the system
      // reports it.
      source.attributes = platform::kAttrDirectory |
                          (item.attributes & (kKeptFileAttributes & ~platform::kAttrArchive));
      out.push_back(source);
      // The recursion runs after the push, and `source.name` already ends in '/', so children get
      // names like "bin/app.dll".
      Walk(path, source.name, out);
    } else {
      source.size = item.size;
      source.attributes = item.attributes & kKeptFileAttributes;
      // A file with none of the kept bits gets the archive bit, so its attributes are never
      // written as zero.
      if (source.attributes == 0) source.attributes = platform::kAttrArchive;
      out.push_back(source);
    }
  }
}
}  // namespace

std::string FoldCase(const std::string& name) { return name_check::FoldCase(name); }

std::vector<SourceItem> ScanSourceTree(const std::string& root) {
  if (!platform::IsFolder(root)) {
    if (platform::PathExists(root)) throw ErrorAbout(root, "is not a folder");
    throw ErrorAbout(root, "no such folder");
  }
  std::vector<SourceItem> items;
  Walk(root, "", items);
  return items;
}

void ToDosTime(int64_t seconds, bool utc, uint16_t& dosDate, uint16_t& dosTime) {
  static std::mutex lock;  // localtime and gmtime share one static result
  std::tm tm{};
  {
    std::lock_guard<std::mutex> guard(lock);
    std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm* got = utc ? std::gmtime(&t) : std::localtime(&t);
    // If conversion fails, `tm` stays zeroed; that is year 1900, which the check below clamps to
    // the earliest DOS date.
    if (got) tm = *got;
  }
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    // Year 0 (1980), month 1, day 1 packs to 33.
    dosDate = (0 << 9) | (1 << 5) | 1;
    dosTime = 0;
    return;
  }
  if (year > 2107) {
    dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  dosDate = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // DOS keeps seconds in 2-second units, so 45 is stored as 22 and reads back as 44. Hour 14,
  // minute 30 gives (14<<11)|(30<<5)|22 = 29654.
  dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::optional<int64_t> SourceDateEpoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  // An unset or empty variable means no fixed time.
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  long long parsed = std::strtoll(value, &end, 10);
  // The whole value must parse as a number: "12abc" leaves `end` on 'a', and "-5" is negative, so
  // both throw.
  if (*end != '\0' || parsed < 0)
    throw PackError(std::string("SOURCE_DATE_EPOCH: '") + value +
                    "' is not a count of seconds since 1970");
  return static_cast<int64_t>(parsed);
}

}  // namespace pack
