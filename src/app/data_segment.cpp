#include "app/data_segment.h"

#include "package/segment.h"
#include "platform/file.h"
#include "platform/ui.h"

std::string LocateDataSegment(const std::string& path, bool* found) {
  platform::WaitCursor wait;
  if (found != nullptr) *found = false;
  platform::File file;
  if (!file.OpenRead(path)) return std::string();
  const segment::SegmentScan scan = segment::ReadSegment(file);
  if (found != nullptr) *found = scan.markerFound;
  // A read error is treated like a short read: whatever was read so far is all there is.
  if (scan.readFailed) return std::string();
  if (!scan.markerFound) {
    platform::ShowMessage("Data segment not found.");
    return std::string();
  }
  return scan.header;
}
