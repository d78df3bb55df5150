#include "app/data_segment.h"

#include <vector>

#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/ui.h"

std::string LocateDataSegment(const std::string& path, bool* found) {
  platform::WaitCursor wait;
  if (found != nullptr) *found = false;
  platform::File file;
  if (!file.OpenRead(path)) return std::string();
  try {
    std::vector<unsigned char> window(segment::kWindowSize, 0);
    file.Seek(segment::kWindowStart);
    size_t n = file.Read(window.data(), window.size());
    int64_t hit = segment::FindMarker(window.data(), n);
    if (hit < 0) {
      platform::ShowMessage("Data segment not found.");
      return std::string();
    }
    if (found != nullptr) *found = true;
    file.Seek(segment::kWindowStart + static_cast<uint64_t>(hit) + segment::kMarkerSize);
    unsigned char length[segment::kLengthSize] = {};
    file.Read(length, sizeof length);
    uint32_t headerLength =
        static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
        static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
    // Nothing longer than the fixed header buffer is supported: read at most 1023 bytes.
    char text[segment::kMaxHeaderLength + 1] = {};
    size_t want =
        headerLength < segment::kMaxHeaderLength ? headerLength : segment::kMaxHeaderLength;
    file.Read(text, want);
    return std::string(text);
  } catch (const CFileException&) {
    // A read error is treated like a short read: whatever was read so far is all there is.
    return std::string();
  }
}
