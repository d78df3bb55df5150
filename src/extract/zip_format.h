// Little-endian fields and signatures of the ZIP format, shared by the reader's pieces.
//
// Layout, from the end of the archive backwards:
//
//   [local header 1][data 1][descriptor 1]...[central directory][end record][comment]
//
//   local header  50 4B 03 04, needed(2) flag(2) method(2) time(2) date(2) crc(4) csize(4)
//                 usize(4) nameLen(2) extraLen(2), name, extra           30 bytes + name + extra
//   descriptor    [50 4B 07 08] crc(4) csize(4) usize(4)                 after the data, flag bit 3
//   central rec.  50 4B 01 02, madeBy(2) needed(2) flag(2) method(2) time(2) date(2) crc(4)
//                 csize(4) usize(4) nameLen(2) extraLen(2) commentLen(2) diskStart(2)
//                 internal(2) external(4) localOffset(4), name, extra, comment   46 bytes + ...
//   end record    50 4B 05 06, disk(2) cdDisk(2) entriesHere(2) entries(2) cdSize(4)
//                 cdOffset(4) commentLen(2), comment                     22 bytes + comment
#pragma once

#include <cstdint>

namespace zip_internal {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralRecordSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kMaxCommentSize = 65535;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint32_t kEncryptionHeaderSize = 12;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

}  // namespace zip_internal
