// The files and folders of an application folder, as the archive will list them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack {

struct SourceItem {
  std::string path;  // on disk, as the platform opens it
  std::string name;  // in the archive: UTF-8, '/' separators, folders end in '/'
  bool isFolder = false;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970 (UTC)
  uint32_t attributes = 0;
};

// Walks `root` and returns its entries sorted so that every folder comes before its contents
// and names within a folder are in byte order. Raises PackError for an unreadable folder, a
// link to a folder, anything that is neither file nor folder (a FIFO, a device), a file too
// large for the archive, a name Windows cannot hold, or two names that differ only in case.
std::vector<SourceItem> ScanSourceTree(const std::string& root);

// DOS date and time of a moment, in local time, clamped to the years DOS can hold (1980-2107).
// `utc` reads the moment in UTC instead (used for SOURCE_DATE_EPOCH, which is zone-independent).
void ToDosTime(int64_t seconds, bool utc, uint16_t& dosDate, uint16_t& dosTime);

// The value of SOURCE_DATE_EPOCH when it is set; PackError when it is set to no number.
std::optional<int64_t> SourceDateEpoch();

// The name case-folded (name_check::FoldCase), for comparing names as Windows does.
std::string FoldCase(const std::string& name);

}  // namespace pack
