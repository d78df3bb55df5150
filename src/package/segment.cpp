/*
 * Finds the data segment the way the launcher does. It reads up to one window from kWindowStart,
 * takes the first marker found there, then reads the 4-byte length and the header text. Each stage
 * that finds nothing returns early, leaving later fields at their start values. A CFileException
 * from any read is caught and recorded, and fields already filled are kept.
 */
#include "package/segment.h"

#include <algorithm>

#include "bytes/byte_order.h"
#include "platform/exceptions.h"

namespace segment {

SegmentScan ReadSegment(platform::File& file) {
  SegmentScan scan;
  try {
    std::vector<uint8_t> window(kWindowSize);
    // A short file gives n below the window size; FindMarker searches only those n bytes.
    const size_t n = file.ReadAt(kWindowStart, window.data(), window.size());
    const int64_t hit = FindMarker(window.data(), n);
    if (hit < 0) return scan;
    scan.markerFound = true;
    scan.markerOffset = kWindowStart + static_cast<uint64_t>(hit);

    uint8_t length[kLengthSize];
    const uint64_t lengthStart = scan.markerOffset + kMarkerSize;
    if (file.ReadAt(lengthStart, length, sizeof length) != sizeof length) {
      scan.cut = Cut::kInLength;
      return scan;
    }
    scan.headerLength = bytes::Le32(length);
    const uint64_t headerStart = lengthStart + kLengthSize;
    // Uses the stored L even above 1023: a marker at 100000 with L = 2000 gives an archive offset
    // of 102010.
    scan.archiveOffset = headerStart + scan.headerLength;

    // Nothing longer than the launcher's fixed header buffer is read.
    std::string text(std::min<size_t>(scan.headerLength, kMaxHeaderLength), '\0');
    const size_t got = file.ReadAt(headerStart, text.data(), text.size());
    if (got != text.size()) scan.cut = Cut::kInHeader;
    text.resize(got);
    // Cut at the first zero byte, as the launcher reads it; with no zero present, npos keeps the
    // whole text.
    scan.header = text.substr(0, text.find('\0'));
  } catch (const CFileException& e) {
    scan.readFailed = true;
    scan.readError = e.m_lOsError;
  }
  return scan;
}

}  // namespace segment
