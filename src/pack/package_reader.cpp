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

// What a package's PE headers say of its file: where the last section's raw data end, and where
// the certificate table (the security directory, the fifth data directory of the optional header,
// whose address is a file offset) lies. Zeros for bytes that are no PE file.
struct PeLayout {
  uint64_t imageEnd = 0;
  uint64_t certificateOffset = 0, certificateSize = 0;
};

PeLayout ReadPeLayout(platform::File& file, uint64_t fileSize) {
  PeLayout layout;
  uint8_t dos[64];
  if (file.ReadAt(0, dos, sizeof dos) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z')
    return layout;
  uint32_t pe = bytes::Le32(dos + 0x3C);
  uint8_t head[24 + 112 + 16 * 8];  // signature, file header, optional header to its directories
  if (pe > fileSize || file.ReadAt(pe, head, 24) != 24) return layout;
  bytes::ByteReader header(head, 24);
  const uint32_t signature = header.U32();
  header.Skip(2);  // machine
  const uint16_t sections = header.U16();
  header.Skip(12);  // time stamp, symbol table, symbol count
  const uint16_t optional = header.U16();
  if (signature != 0x00004550) return layout;  // "PE\0\0"
  std::vector<uint8_t> table(size_t{sections} * 40);
  if (file.ReadAt(uint64_t{pe} + 24 + optional, table.data(), table.size()) != table.size())
    return layout;
  bytes::ByteReader entries(table.data(), table.size());
  for (size_t s = 0; s < sections; ++s) {
    entries.Skip(16);  // name, virtual size, virtual address
    const uint64_t rawSize = entries.U32(), rawOffset = entries.U32();
    entries.Skip(16);
    if (rawSize > 0) layout.imageEnd = std::max(layout.imageEnd, rawOffset + rawSize);
  }
  // The optional header: its magic, then (PE32 / PE32+) the directory count at 92 / 108 and the
  // directories, eight bytes each, after it. Only what the header's own size holds counts.
  const size_t optionalRead = std::min<size_t>(optional, sizeof head - 24);
  if (file.ReadAt(uint64_t{pe} + 24, head + 24, optionalRead) != optionalRead) return layout;
  bytes::ByteReader opt(head + 24, optionalRead);
  const uint16_t magic = opt.U16();
  if (magic != 0x10b && magic != 0x20b) return layout;
  opt.Skip(magic == 0x10b ? 90 : 106);
  const uint32_t directories = opt.U32();
  constexpr uint32_t kSecurityDirectory = 4;
  if (directories <= kSecurityDirectory) return layout;
  opt.Skip(8 * kSecurityDirectory);
  const uint32_t offset = opt.U32(), size = opt.U32();
  if (opt.Ok()) {
    layout.certificateOffset = offset;
    layout.certificateSize = size;
  }
  return layout;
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
    const PeLayout pe = ReadPeLayout(file, layout.fileSize);
    layout.imageSize = pe.imageEnd <= layout.markerOffset ? pe.imageEnd : 0;
    layout.certificateOffset = pe.certificateOffset;
    layout.certificateSize = pe.certificateSize;
  } catch (const CFileException& e) {
    throw cannotRead(e.m_lOsError);
  }
  return layout;
}

uint64_t KeyedArchiveEnd(platform::File& file, const PackageLayout& layout, uint64_t archiveEnd) {
  const uint64_t table = layout.certificateOffset, size = layout.certificateSize;
  if (size == 0 || archiveEnd < layout.archiveOffset || archiveEnd > layout.fileSize ||
      table != (archiveEnd + 7) / 8 * 8 || table > layout.fileSize ||
      size != layout.fileSize - table)
    return layout.fileSize;
  uint8_t padding[8] = {};
  const size_t n = static_cast<size_t>(table - archiveEnd);
  if (file.ReadAt(archiveEnd, padding, n) != n) return layout.fileSize;
  for (size_t i = 0; i < n; ++i)
    if (padding[i] != 0) return layout.fileSize;
  return archiveEnd;
}

}  // namespace pack
