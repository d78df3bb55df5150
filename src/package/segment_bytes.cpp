// The bytes the packer writes: kept apart from the reader, so that the launcher, which only reads,
// does not carry them.
#include "bytes/byte_order.h"
#include "package/segment.h"

namespace segment {

std::vector<uint8_t> MarkerBytes() {
  std::vector<uint8_t> marker(kMarkerSize, kMarkerOuter);
  marker[2] = marker[3] = kMarkerInner;
  return marker;
}

std::vector<uint8_t> SegmentBytes(const std::string& header) {
  std::vector<uint8_t> out = MarkerBytes();
  bytes::ByteWriter writer(out);
  writer.U32(static_cast<uint32_t>(header.size())).Bytes(header.data(), header.size());
  return out;
}

}  // namespace segment
