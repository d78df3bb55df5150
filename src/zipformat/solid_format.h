// A solid archive: every file's bytes compressed as one zstd stream, behind an index that holds
// all that the reader must know before it writes a byte. It takes the place of the ZIP archive
// in a package whose header says <Solid>zstd</Solid>; both readers (the launcher's and the
// packer's) find it from its end, as they find a ZIP archive. All fields are little-endian.
//
//   archive start
//   +---------------------------------------------------------------------------------+
//   | index: one ZIP central-directory record per entry, in the order of the data,    |
//   |        46 bytes + name + extra (zip_format.h). method 93 (zstd) for files and    |
//   |        folders alike, compressed size 0, local-header offset = the entry's number; |
//   |        CRC-32, size, time, attributes and name as in a ZIP archive. A file that   |
//   |        went through a filter carries the extra block kExtraFilterId: the filter   |
//   |        (u8), then the offset and length (u32 each) of the stretch of the file it   |
//   |        covers; 9 bytes for kFilterX86Branch (the code sections), 21 for          |
//   |        kFilterX64Address, which adds the image's base (u64) and size (u32).        |
//   +---------------------------------------------------------------------------------+
//   | stream: zstd frame(s), content checksum on, decoding to every file's bytes in   |
//   |         index order, back to back (folders take none)                            |
//   +---------------------------------------------------------------------------------+
//   | end record: 50 4B 05 06, disk 0, cdDisk 0, entries FFFF, FFFF, cdSize 0,       |
//   |             cdOffset 0, commentLength 36                           22 bytes        |
//   | trailer (the end record's comment), 36 bytes:                                    |
//   |   signature 'L' 'P' 'S' '1'  u32                                                 |
//   |   method    u16  1 = zstd                                                        |
//   |   windowLog u16  log2 of the largest window the stream needs                     |
//   |   entries   u32  index records, at most 65,535                                   |
//   |   indexSize u32  bytes of the index                                              |
//   |   streamSize u64 bytes of the stream                                             |
//   |   total     u64  the sum of the files' sizes: the stream's decoded length         |
//   |   flags     u32  kSolidFlagLanes, or 0                                         |
//   +---------------------------------------------------------------------------------+
//
// With kSolidFlagLanes the stream is made of lanes, each an independent zstd frame holding a
// contiguous run of entries, so that each decodes on a processor of its own; the lane table
// opens the stream and the offsets in it count from the stream's start:
//
//   stream start
//   +---------------------------------------------------------------------------------+
//   | lane table: count u32 (2 to kMaxLanes), then per lane 32 bytes:                  |
//   |   firstEntry u32  the lane's first index record; lane 0's is 0, each later one   |
//   |                   greater than the one before; a lane runs to the next one's     |
//   |   windowLog  u16  log2 of the window its frame needs; the lanes' windows together |
//   |                   fit the launcher's one window                                  |
//   |   zero       u16                                                                 |
//   |   offset     u64  where its frame starts: lane 0's right after the table, each   |
//   |                   later one where the one before ends                            |
//   |   size       u64  bytes of its frame; the last lane ends where the stream does    |
//   |   decoded    u64  what it decodes to: the sizes of its entries' files, summed     |
//   +---------------------------------------------------------------------------------+
//   | lane 0's frame | lane 1's frame | ...                                            |
//   +---------------------------------------------------------------------------------+
//
// The end record is a ZIP end record that a ZIP reader refuses at once (entries without a
// central directory), so a launcher that knows no solid archives reports a damaged archive
// instead of finding entries; being the last record of the file, it is the one every ZIP
// reader looks at. The index starts at end - streamSize - indexSize.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes/byte_order.h"
#include "zipformat/zip_format.h"

namespace zipformat {

constexpr uint32_t kSolidSignature = 0x3153504C;  // "LPS1"
constexpr uint16_t kSolidMethodZstd = 1;
constexpr uint16_t kMethodZstd = 93;  // APPNOTE's number for Zstandard
constexpr uint16_t kSolidEntriesMark = 0xFFFF;
constexpr uint16_t kSolidTrailerSize = 36;
constexpr uint32_t kSolidFlagLanes = 1;
constexpr uint32_t kMaxLanes = 4;
constexpr uint32_t kLaneRecordSize = 32;
constexpr uint16_t kExtraFilterId = 0x464C;  // "LF"
constexpr uint8_t kFilterX86Branch = 1;      // zipformat/branch_filter.h
constexpr uint8_t kFilterX64Address = 2;     // zipformat/address_filter.h

// The largest window a launcher decodes: its working set is about the window plus a few MiB,
// so a 64-bit launcher stays under 160 MiB and a 32-bit one under 96 MiB.
constexpr unsigned kMaxWindowLog64 = 27;  // 128 MiB
constexpr unsigned kMaxWindowLog32 = 26;  // 64 MiB
constexpr unsigned MaxWindowLogHere() {
  return sizeof(void*) >= 8 ? kMaxWindowLog64 : kMaxWindowLog32;
}
// The window the packer shares out among a package's lanes, whichever its launcher. Every page
// of a window costs a fault the first time the decoder writes it: on the real-app corpus (200 MB
// of DLLs, two lanes) 128 MiB made the package 0.3% smaller than 64 MiB, but its run about a
// fifth slower under Wine; 32 MiB made it 1.6% larger again.
constexpr unsigned kPackedWindowLog = 26;

struct SolidTrailer {
  uint16_t method = kSolidMethodZstd;
  uint16_t windowLog = 0;
  uint32_t entries = 0;
  uint32_t indexSize = 0;
  uint64_t streamSize = 0;
  uint64_t total = 0;
  uint32_t flags = 0;
};

struct SolidLane {
  uint32_t firstEntry = 0;
  uint16_t windowLog = 0;
  uint64_t offset = 0;  // from the stream's start
  uint64_t size = 0;
  uint64_t decoded = 0;
};

constexpr uint64_t LaneTableSize(size_t lanes) { return 4 + uint64_t{kLaneRecordSize} * lanes; }

// Whether an end record is a solid archive's (its comment then holds the trailer).
inline bool IsSolidEndRecord(const EndRecord& e) {
  return e.entries == kSolidEntriesMark && e.entriesHere == kSolidEntriesMark &&
         e.centralSize == 0 && e.centralOffset == 0 && e.commentLength == kSolidTrailerSize;
}

inline bool ReadSolidTrailer(bytes::ByteReader& in, SolidTrailer& t) {
  const uint32_t signature = in.U32();
  t.method = in.U16();
  t.windowLog = in.U16();
  t.entries = in.U32();
  t.indexSize = in.U32();
  t.streamSize = in.U64();
  t.total = in.U64();
  t.flags = in.U32();
  return in.Ok() && signature == kSolidSignature;
}

// The end record and the trailer after it.
inline void WriteSolidEnd(bytes::ByteWriter& out, const SolidTrailer& t) {
  EndRecord end;
  end.entries = end.entriesHere = kSolidEntriesMark;
  end.commentLength = kSolidTrailerSize;
  WriteRecord(out, end);
  out.U32(kSolidSignature).U16(t.method).U16(t.windowLog).U32(t.entries).U32(t.indexSize);
  out.U64(t.streamSize).U64(t.total).U32(t.flags);
}

// The lane table; false when it cannot be read or holds no count from 2 to kMaxLanes (the
// records' agreement with the index and the stream is the reader's to check).
inline bool ReadLaneTable(bytes::ByteReader& in, std::vector<SolidLane>& lanes) {
  const uint32_t count = in.U32();
  if (!in.Ok() || count < 2 || count > kMaxLanes) return false;
  lanes.resize(count);
  for (SolidLane& lane : lanes) {
    lane.firstEntry = in.U32();
    lane.windowLog = in.U16();
    const uint16_t zero = in.U16();
    lane.offset = in.U64();
    lane.size = in.U64();
    lane.decoded = in.U64();
    if (zero != 0) return false;
  }
  return in.Ok();
}

inline void WriteLaneTable(bytes::ByteWriter& out, const std::vector<SolidLane>& lanes) {
  out.U32(static_cast<uint32_t>(lanes.size()));
  for (const SolidLane& lane : lanes)
    out.U32(lane.firstEntry)
        .U16(lane.windowLog)
        .U16(0)
        .U64(lane.offset)
        .U64(lane.size)
        .U64(lane.decoded);
}

constexpr uint16_t kExtraFilterSize = 9;
constexpr uint16_t kExtraAddressFilterSize = 21;

// The filter of an entry, the stretch of its bytes it covers and, for the address filter, the
// image.
struct SolidFilterSpan {
  uint8_t filter = 0;  // 0: none; 0xFF: one this reader does not know
  uint32_t offset = 0;
  uint32_t length = 0;
  uint64_t imageBase = 0;
  uint32_t imageSize = 0;
};

// The filter an entry's extra field names. A block of a size that does not fit its filter names
// an unknown one.
inline SolidFilterSpan SolidFilter(const uint8_t* extra, size_t size) {
  bytes::ByteReader in(extra, size);
  SolidFilterSpan span;
  while (in.Remaining() >= 4) {
    const uint16_t id = in.U16();
    const uint16_t length = in.U16();
    const uint8_t* data = in.Bytes(length);
    if (!in.Ok() || id != kExtraFilterId) continue;
    const bool fits = length == kExtraFilterSize
                          ? data[0] == kFilterX86Branch
                          : length == kExtraAddressFilterSize && data[0] == kFilterX64Address;
    if (!fits) {
      span.filter = 0xFF;
      return span;
    }
    span.filter = data[0];
    span.offset = bytes::Le32(data + 1);
    span.length = bytes::Le32(data + 5);
    if (span.filter == kFilterX64Address) {
      span.imageBase = bytes::Le64(data + 9);
      span.imageSize = bytes::Le32(data + 17);
    }
  }
  return span;
}

}  // namespace zipformat
