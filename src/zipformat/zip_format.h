// The records of a single-volume ZIP archive, read by the extractor's reader and written by the
// packer, so that their layout is stated once. All fields are little-endian.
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
//
// An encrypted entry's data start with a 12-byte encryption header (see traditional_cipher.h).
#pragma once

#include <cstdint>

#include "bytes/byte_order.h"

namespace zipformat {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralRecordSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kMaxCommentSize = 65535;
// Where the local header's CRC-32 and its two sizes start, for a writer that fills them in late.
constexpr uint32_t kLocalCrcOffset = 14;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
// The flag bits a local header must repeat from its central record (encryption, compression
// options, descriptor).
constexpr uint16_t kFlagsRepeatedLocally = 0x000F;
constexpr uint32_t kEncryptionHeaderSize = 12;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// The system that made an entry, the high byte of "version made by": it says how the external
// attributes and the name's code page are to be read.
enum HostSystem : uint8_t { kMsDos = 0, kUnix = 3, kOs2 = 6, kMacintosh = 7, kNtfs = 10 };
// 2.0 is the version of the format features the packer uses (Deflate, traditional encryption,
// folders).
constexpr uint16_t kVersionNeeded = 20;
// NTFS: the reader takes the low attribute byte as Windows attributes and converts no names
// from the OEM code page.
constexpr uint16_t kVersionMadeBy = (kNtfs << 8) | kVersionNeeded;

struct LocalHeader {
  uint16_t versionNeeded = 0, flag = 0, method = 0, modTime = 0, modDate = 0;
  uint32_t crc = 0, compressedSize = 0, size = 0;
  uint16_t nameLength = 0, extraLength = 0;
};

struct CentralRecord {
  uint16_t versionMadeBy = 0, versionNeeded = 0, flag = 0, method = 0, modTime = 0, modDate = 0;
  uint32_t crc = 0, compressedSize = 0, size = 0;
  uint16_t nameLength = 0, extraLength = 0, commentLength = 0, diskStart = 0, internalAttr = 0;
  uint32_t externalAttr = 0, localHeaderOffset = 0;
};

struct EndRecord {
  uint16_t disk = 0, centralDisk = 0, entriesHere = 0, entries = 0;
  uint32_t centralSize = 0, centralOffset = 0;
  uint16_t commentLength = 0;
};

// Each ReadRecord takes the fixed part of a record, signature first, and says whether the bytes
// were there and the signature right; the variable fields that follow are the caller's.
inline bool ReadRecord(bytes::ByteReader& in, LocalHeader& h) {
  const uint32_t signature = in.U32();
  h.versionNeeded = in.U16();
  h.flag = in.U16();
  h.method = in.U16();
  h.modTime = in.U16();
  h.modDate = in.U16();
  h.crc = in.U32();
  h.compressedSize = in.U32();
  h.size = in.U32();
  h.nameLength = in.U16();
  h.extraLength = in.U16();
  return in.Ok() && signature == kLocalHeaderSignature;
}

inline bool ReadRecord(bytes::ByteReader& in, CentralRecord& c) {
  const uint32_t signature = in.U32();
  c.versionMadeBy = in.U16();
  c.versionNeeded = in.U16();
  c.flag = in.U16();
  c.method = in.U16();
  c.modTime = in.U16();
  c.modDate = in.U16();
  c.crc = in.U32();
  c.compressedSize = in.U32();
  c.size = in.U32();
  c.nameLength = in.U16();
  c.extraLength = in.U16();
  c.commentLength = in.U16();
  c.diskStart = in.U16();
  c.internalAttr = in.U16();
  c.externalAttr = in.U32();
  c.localHeaderOffset = in.U32();
  return in.Ok() && signature == kCentralSignature;
}

inline bool ReadRecord(bytes::ByteReader& in, EndRecord& e) {
  const uint32_t signature = in.U32();
  e.disk = in.U16();
  e.centralDisk = in.U16();
  e.entriesHere = in.U16();
  e.entries = in.U16();
  e.centralSize = in.U32();
  e.centralOffset = in.U32();
  e.commentLength = in.U16();
  return in.Ok() && signature == kEndRecordSignature;
}

inline void WriteRecord(bytes::ByteWriter& out, const LocalHeader& h) {
  out.U32(kLocalHeaderSignature).U16(h.versionNeeded).U16(h.flag).U16(h.method);
  out.U16(h.modTime).U16(h.modDate).U32(h.crc).U32(h.compressedSize).U32(h.size);
  out.U16(h.nameLength).U16(h.extraLength);
}

inline void WriteRecord(bytes::ByteWriter& out, const CentralRecord& c) {
  out.U32(kCentralSignature).U16(c.versionMadeBy).U16(c.versionNeeded).U16(c.flag);
  out.U16(c.method).U16(c.modTime).U16(c.modDate).U32(c.crc).U32(c.compressedSize).U32(c.size);
  out.U16(c.nameLength).U16(c.extraLength).U16(c.commentLength).U16(c.diskStart);
  out.U16(c.internalAttr).U32(c.externalAttr).U32(c.localHeaderOffset);
}

inline void WriteRecord(bytes::ByteWriter& out, const EndRecord& e) {
  out.U32(kEndRecordSignature).U16(e.disk).U16(e.centralDisk).U16(e.entriesHere).U16(e.entries);
  out.U32(e.centralSize).U32(e.centralOffset).U16(e.commentLength);
}

}  // namespace zipformat
