#include "pack/package_reader.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/data_segment.h"
#include "app/launch_settings.h"
#include "pack/pack_error.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// End of the last section's raw data of a PE image, or 0 when the bytes are no PE file.
uint64_t PeImageEnd(platform::File& file, uint64_t fileSize) {
  uint8_t dos[64];
  if (file.ReadAt(0, dos, sizeof dos) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z') return 0;
  uint32_t pe = Le32(dos + 0x3C);
  uint8_t head[24];
  if (pe > fileSize || file.ReadAt(pe, head, sizeof head) != sizeof head) return 0;
  if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return 0;
  uint16_t sections = Le16(head + 6);
  uint16_t optional = Le16(head + 20);
  std::vector<uint8_t> table(size_t{sections} * 40);
  if (file.ReadAt(uint64_t{pe} + 24 + optional, table.data(), table.size()) != table.size())
    return 0;
  uint64_t end = 0;
  for (size_t s = 0; s < sections; ++s) {
    const uint8_t* entry = table.data() + s * 40;
    uint64_t rawSize = Le32(entry + 16), rawOffset = Le32(entry + 20);
    if (rawSize > 0) end = std::max(end, rawOffset + rawSize);
  }
  return end;
}

}  // namespace

PackageLayout ReadPackageLayout(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path))
    throw ErrorAbout(path, "cannot open: " + platform::SystemErrorMessage(file.Error()));
  PackageLayout layout;
  try {
    layout.fileSize = file.Size();
    std::vector<uint8_t> window(segment::kWindowSize);
    size_t n = file.ReadAt(segment::kWindowStart, window.data(), window.size());
    int64_t hit = segment::FindMarker(window.data(), n);
    if (hit < 0) throw ErrorAbout(path, "no data segment: this is not a launcher package");
    layout.markerOffset = segment::kWindowStart + static_cast<uint64_t>(hit);
    uint8_t length[segment::kLengthSize];
    if (file.ReadAt(layout.markerOffset + segment::kMarkerSize, length, sizeof length) !=
        sizeof length)
      throw ErrorAbout(path, "the file ends inside the data segment's header length");
    layout.headerLength = Le32(length);
    uint64_t headerStart = layout.markerOffset + segment::kMarkerSize + segment::kLengthSize;
    if (layout.headerLength > segment::kMaxHeaderLength)
      throw ErrorAbout(path, "the header length " + std::to_string(layout.headerLength) +
                                 " exceeds the " + std::to_string(segment::kMaxHeaderLength) +
                                 " bytes the launcher reads");
    std::string header(layout.headerLength, '\0');
    if (file.ReadAt(headerStart, header.data(), header.size()) != header.size())
      throw ErrorAbout(path, "the file ends inside the launch header");
    layout.header = header.substr(0, header.find('\0'));
    layout.archiveOffset = headerStart + layout.headerLength;
    uint64_t image = PeImageEnd(file, layout.fileSize);
    layout.imageSize = image <= layout.markerOffset ? image : 0;
  } catch (const CFileException& e) {
    throw ErrorAbout(path, "cannot read: " + platform::SystemErrorMessage(e.m_lOsError));
  }
  return layout;
}

HeaderSettings ReadHeaderSettings(const std::string& header) {
  // The launcher's own reading of the header, so that what inspect and verify report is what a
  // run will use.
  LaunchSettings launch;
  HeaderSettings settings;
  settings.parsed = ReadLaunchSettings(header, launch);
  settings.title = launch.m_strTitle;
  settings.run = launch.m_strRun;
  settings.prog = launch.m_nProg;
  settings.usePassword = launch.m_nUsePW;
  settings.hasPid = launch.m_bHasPid;
  settings.password = launch.m_strPassword;
  return settings;
}

}  // namespace pack
