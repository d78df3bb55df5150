// The data segment's layout as the launcher and the packer read it, and the bytes the packer
// writes for it.
#include "package/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

using testing_support::TempDir;

namespace {

// Written out here rather than taken from the module, so that a change to the marker shows.
const std::vector<uint8_t> kMarker = {0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B};

// Grows the vector with zero bytes only when needed, then overwrites from offset at. Bytes already
// past the copied range are kept.
void Put(std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// The stored length is written lowest byte first, so 300 becomes 0x2C 0x01 0x00 0x00. The length
// may differ from the header size, to build segments whose length field disagrees with the text.
std::vector<uint8_t> Segment(const std::string& header, uint32_t length) {
  std::vector<uint8_t> bytes = kMarker;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  return bytes;
}

std::vector<uint8_t> Segment(const std::string& header) {
  return Segment(header, static_cast<uint32_t>(header.size()));
}

struct ScanCase {
  const char* what;
  std::vector<uint8_t> file;
  std::string expected;  // the header text the launcher reads
  bool markerFound;
  int64_t markerOffset;  // -1: not checked
  segment::Cut cut;
};

std::vector<ScanCase> Cases() {
  using segment::Cut;
  std::vector<ScanCase> cases;
  // With the default fileSize the vector starts empty, so Put pads everything before the segment
  // with zeros and the file ends right after it.
  auto at = [](size_t offset, const std::vector<uint8_t>& bytes, size_t fileSize = 0) {
    std::vector<uint8_t> file(fileSize, 0x90);
    Put(file, offset, bytes);
    return file;
  };
  // The marker is found only when it starts at or after offset 100000 and ends inside the window.
  // The header may run past the window's end.
  cases.push_back({"at the window start", at(100000, Segment("<QB_ZCD/>")), "<QB_ZCD/>", true,
                   100000, Cut::kNone});
  cases.push_back(
      {"before the window", at(99999, Segment("<QB_ZCD/>")), "", false, -1, Cut::kNone});
  cases.push_back(
      {"marker straddles the window start", at(99998, Segment("<a/>")), "", false, -1, Cut::kNone});
  {
    // The marker's last byte is the window's last byte; the header lies beyond the window.
    const size_t offset = 100000 + segment::kWindowSize - 6;
    cases.push_back({"header beyond the window", at(offset, Segment("<far/>")), "<far/>", true,
                     static_cast<int64_t>(offset), Cut::kNone});
    cases.push_back({"marker cut by the window end", at(offset + 1, Segment("<far/>")), "", false,
                     -1, Cut::kNone});
  }
  {
    // Both markers lie in the window. The reader keeps the first one.
    std::vector<uint8_t> file = at(120000, Segment("<first/>"));
    Put(file, 130000, Segment("<second/>"));
    cases.push_back({"first of two markers", file, "<first/>", true, 120000, Cut::kNone});
  }
  cases.push_back({"file ends inside the window", at(100500, Segment("<end/>")), "<end/>", true,
                   100500, Cut::kNone});
  cases.push_back(
      {"file ends before the window", std::vector<uint8_t>(5000, 1), "", false, -1, Cut::kNone});
  // A stored length of 0 gives an empty header even though text follows, and the marker still
  // counts as found.
  cases.push_back(
      {"header length 0", at(100000, Segment("<ignored/>", 0)), "", true, 100000, Cut::kNone});
  // The header text stops at the first NUL byte, so only "<a>x" is returned.
  cases.push_back({"NUL in the header", at(100000, Segment(std::string("<a>x\0y</a>", 10))), "<a>x",
                   true, 100000, Cut::kNone});
  // The stored length is 500 but only 8 bytes follow. The reader returns what is there and reports
  // kInHeader.
  cases.push_back({"file ends inside the header", at(100000, Segment("<short/>", 500)), "<short/>",
                   true, 100000, Cut::kInHeader});
  // Only the marker is present, so the length bytes are cut off: kInLength with an empty header.
  cases.push_back({"file ends inside the length",
                   at(100000, std::vector<uint8_t>(kMarker.begin(), kMarker.end())), "", true,
                   100000, Cut::kInLength});
  {
    std::string big(2000, 'x');
    // The text is capped at 1023 bytes. A length near the 32-bit maximum still reads the bytes
    // that exist and reports a cut rather than a failure.
    cases.push_back({"length above 1023", at(100000, Segment(big)), std::string(1023, 'x'), true,
                     100000, Cut::kNone});
    cases.push_back({"length far above the file", at(100000, Segment("<a/>", 0xFFFFFFFFu)), "<a/>",
                     true, 100000, Cut::kInHeader});
  }
  return cases;
}

// The file path lies inside dir, so dir must outlive the call. The scan result is returned by
// value.
segment::SegmentScan Scan(const TempDir& dir, const std::vector<uint8_t>& bytes) {
  const std::string path = dir / "launcher.exe";
  testing_support::WriteBytes(path, bytes);
  platform::File file;
  EXPECT_TRUE(file.OpenRead(path));
  return segment::ReadSegment(file);
}

TEST(ReadSegment, FindsTheHeaderByTheLayoutRules) {
  for (const ScanCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const segment::SegmentScan scan = Scan(dir, c.file);
    EXPECT_FALSE(scan.readFailed);
    EXPECT_EQ(scan.header, c.expected);
    EXPECT_EQ(scan.markerFound, c.markerFound);
    if (c.markerOffset >= 0) {
      EXPECT_EQ(scan.markerOffset, static_cast<uint64_t>(c.markerOffset));
    }
    EXPECT_EQ(scan.cut, c.cut);
  }
}

TEST(ReadSegment, ReportsTheStoredLengthAndWhereTheArchiveStarts) {
  TempDir dir;
  std::vector<uint8_t> file(100200, 0x90);
  Put(file, 100200, Segment(std::string(2000, 'x')));
  file.resize(file.size() + 50, 'Z');
  const segment::SegmentScan scan = Scan(dir, file);
  EXPECT_EQ(scan.markerOffset, 100200u);
  EXPECT_EQ(scan.headerLength, 2000u) << "stored as it is, although only 1023 bytes are read";
  // The marker is at 100200, plus 6 marker bytes, 4 length bytes and the stored 2000, giving
  // 102210. The 50 'Z' bytes after the header are where the archive starts.
  EXPECT_EQ(scan.archiveOffset, 100200u + 10 + 2000);
  EXPECT_EQ(scan.cut, segment::Cut::kNone);
}

TEST(SegmentBytes, AreMarkerLittleEndianLengthAndHeaderAndReadBack) {
  EXPECT_EQ(segment::MarkerBytes(), kMarker);
  const std::string header(300, 'h');  // a length above 255 shows the byte order
  EXPECT_EQ(segment::SegmentBytes(header), Segment(header));

  TempDir dir;
  std::vector<uint8_t> file(4096, 0x90);
  // Put grows the 4096-byte file so that it ends with the segment. Since nothing follows the
  // header, the archive offset equals the new file size.
  Put(file, segment::kWindowStart, segment::SegmentBytes(header));
  const segment::SegmentScan scan = Scan(dir, file);
  EXPECT_EQ(scan.header, header);
  EXPECT_EQ(scan.archiveOffset, file.size());
}

}  // namespace
