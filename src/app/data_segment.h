// The data segment a launcher carries after its program image, shared by the launcher's
// locator and the packer's writer.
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

namespace segment {

constexpr uint64_t kWindowStart = 100000;
constexpr size_t kWindowSize = 1048576;
constexpr size_t kMarkerSize = 6;
constexpr size_t kLengthSize = 4;
constexpr size_t kMaxHeaderLength = 1023;

// Compares byte by byte against the marker. The sequence is deliberately never stored as data
// in the launcher, which would otherwise find its own copy.
inline bool IsMarkerAt(const unsigned char* p) {
  return p[0] == 0x0B && p[1] == 0x0B && p[2] == 0xAF && p[3] == 0xAF && p[4] == 0x0B &&
         p[5] == 0x0B;
}

// Position of the first marker whose six bytes lie within buffer[0, n), or -1.
inline int64_t FindMarker(const unsigned char* buffer, size_t n) {
  for (size_t i = 0; i + kMarkerSize <= n; ++i)
    if (IsMarkerAt(buffer + i)) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace segment

// The header text of the launcher file at `path`, or empty text when it has no readable data
// segment ("Data segment not found." is shown when the window holds no marker).
// `found`, when given, tells whether a marker was found at all.
std::string LocateDataSegment(const std::string& path, bool* found = nullptr);
