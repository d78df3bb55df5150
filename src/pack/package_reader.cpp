#include "pack/package_reader.h"

#include <algorithm>
#include <vector>

#include "bytes/byte_order.h"
#include "pack/pack_error.h"
#include "package/segment.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

// End of the last section's raw data of a PE image, or 0 when the bytes are no PE file.
uint64_t PeImageEnd(platform::File& file, uint64_t fileSize) {
  uint8_t dos[64];
  if (file.ReadAt(0, dos, sizeof dos) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z') return 0;
  uint32_t pe = bytes::Le32(dos + 0x3C);
  uint8_t head[24];
  if (pe > fileSize || file.ReadAt(pe, head, sizeof head) != sizeof head) return 0;
  bytes::ByteReader header(head, sizeof head);
  const uint32_t signature = header.U32();
  header.Skip(2);  // machine
  const uint16_t sections = header.U16();
  header.Skip(12);  // time stamp, symbol table, symbol count
  const uint16_t optional = header.U16();
  if (signature != 0x00004550) return 0;  // "PE\0\0"
  std::vector<uint8_t> table(size_t{sections} * 40);
  if (file.ReadAt(uint64_t{pe} + 24 + optional, table.data(), table.size()) != table.size())
    return 0;
  uint64_t end = 0;
  bytes::ByteReader entries(table.data(), table.size());
  for (size_t s = 0; s < sections; ++s) {
    entries.Skip(16);  // name, virtual size, virtual address
    const uint64_t rawSize = entries.U32(), rawOffset = entries.U32();
    entries.Skip(16);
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
  auto cannotRead = [&path](platform::OsError error) {
    return ErrorAbout(path, "cannot read: " + platform::SystemErrorMessage(error));
  };
  try {
    layout.fileSize = file.Size();
  } catch (const CFileException& e) {
    throw cannotRead(e.m_lOsError);
  }
  const segment::SegmentScan scan = segment::ReadSegment(file);
  if (scan.readFailed) throw cannotRead(scan.readError);
  if (!scan.markerFound) throw ErrorAbout(path, "no data segment: this is not a launcher package");
  if (scan.cut == segment::Cut::kInLength)
    throw ErrorAbout(path, "the file ends inside the data segment's header length");
  if (scan.headerLength > segment::kMaxHeaderLength)
    throw ErrorAbout(path, "the header length " + std::to_string(scan.headerLength) +
                               " exceeds the " + std::to_string(segment::kMaxHeaderLength) +
                               " bytes the launcher reads");
  if (scan.cut == segment::Cut::kInHeader)
    throw ErrorAbout(path, "the file ends inside the launch header");
  layout.markerOffset = scan.markerOffset;
  layout.headerLength = scan.headerLength;
  layout.header = scan.header;
  layout.archiveOffset = scan.archiveOffset;
  try {
    uint64_t image = PeImageEnd(file, layout.fileSize);
    layout.imageSize = image <= layout.markerOffset ? image : 0;
  } catch (const CFileException& e) {
    throw cannotRead(e.m_lOsError);
  }
  return layout;
}

}  // namespace pack
