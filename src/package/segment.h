// The data segment a launcher carries after its program image: read by the launcher's locator
// and by the packer's inspect, verify and extract, written by the packer's build.
//
//   file offset 0 ............ the launcher's program image (and filler, if it is short)
//   offset M >= 100000 ....... marker         6 bytes  0B 0B AF AF 0B 0B
//   M + 6 .................... header length  4 bytes  unsigned, little-endian, L <= 1023
//   M + 10 ................... header text    L bytes  markup, no terminating zero
//   M + 10 + L ............... ZIP archive    to the end of the file (found from its end record)
//
// The marker's six bytes must lie inside the 1 MiB window that starts at offset 100000; the
// first occurrence there wins, so the launcher image must not hold the sequence from 100000 on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace segment {

constexpr uint64_t kWindowStart = 100000;
constexpr size_t kWindowSize = 1048576;
constexpr size_t kMarkerSize = 6;
constexpr size_t kLengthSize = 4;
constexpr size_t kMaxHeaderLength = 1023;

// The marker is two byte values, outer outer inner inner outer outer. It is compared and built
// from these two at run time and never stored whole as data: a launcher holding the sequence
// would find its own copy instead of its payload.
constexpr uint8_t kMarkerOuter = 0x0B;
constexpr uint8_t kMarkerInner = 0xAF;

inline bool IsMarkerAt(const uint8_t* p) {
  return p[0] == kMarkerOuter && p[1] == kMarkerOuter && p[2] == kMarkerInner &&
         p[3] == kMarkerInner && p[4] == kMarkerOuter && p[5] == kMarkerOuter;
}

// Position of the first marker whose six bytes lie within buffer[0, n), or -1.
inline int64_t FindMarker(const uint8_t* buffer, size_t n) {
  for (size_t i = 0; i + kMarkerSize <= n; ++i)
    if (IsMarkerAt(buffer + i)) return static_cast<int64_t>(i);
  return -1;
}

// The six marker bytes, for the packer's writer.
std::vector<uint8_t> MarkerBytes();

// Marker, header length and header text: the segment up to where the archive starts. The
// header's size is the caller's to check (kMaxHeaderLength, no zero byte).
std::vector<uint8_t> SegmentBytes(const std::string& header);

// Where a file ends before its segment does.
enum class Cut {
  kNone,
  kInLength,  // inside the header length (nothing of the header text is there)
  kInHeader,  // inside the header text the launcher reads (its first min(L, 1023) bytes)
};

// What ReadSegment found, from the marker on; fields after the first that is missing keep
// their start values.
struct SegmentScan {
  bool markerFound = false;
  uint64_t markerOffset = 0;
  uint32_t headerLength = 0;   // L as stored; 0 when the file ends inside it
  std::string header;          // the text the launcher reads: at most 1023 bytes, cut at a zero
  uint64_t archiveOffset = 0;  // M + 10 + L, the first byte after the header as stored
  Cut cut = Cut::kNone;
  bool readFailed = false;  // the system refused a read; what was found before it is kept
  platform::OsError readError = 0;
};

// Finds and reads the data segment of an open file as the launcher does: the first marker in
// the window, then the header length, then at most 1023 bytes of header. Shows nothing and
// raises nothing; a short file is reported in `cut`, a failed read in `readFailed`.
SegmentScan ReadSegment(platform::File& file);

}  // namespace segment
