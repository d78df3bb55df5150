// The little-endian cursor: fields in order, and a failure that sticks once a read runs past
// the end.
#include "bytes/byte_order.h"

#include <gtest/gtest.h>

namespace {

// Each value is chosen so that, written little-endian, the buffer counts 1 to 15: 0x0302 is stored
// as 02 then 03, and so on. The loop can therefore check every byte against its own index plus
// one.
TEST(ByteOrder, WriterAndReaderAgreeFieldByField) {
  std::vector<uint8_t> buffer;
  bytes::ByteWriter(buffer).U8(0x01).U16(0x0302).U32(0x07060504).U64(0x0f0e0d0c0b0a0908);
  ASSERT_EQ(buffer.size(), 15u);
  for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i + 1) << i;
  bytes::ByteReader r(buffer.data(), buffer.size());
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_EQ(r.U16(), 0x0302);
  EXPECT_EQ(r.U32(), 0x07060504u);
  EXPECT_EQ(r.U64(), 0x0f0e0d0c0b0a0908u);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Remaining(), 0u);
  // Offset 3 is where the U32 field starts, after one U8 and one U16, so Le32 must read back the
  // same value the reader did.
  EXPECT_EQ(bytes::Le32(buffer.data() + 3), 0x07060504u);
}

TEST(ByteOrder, AShortReadFailsAndTheFailureSticks) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  bytes::ByteReader r(data, sizeof data);
  EXPECT_EQ(r.U32(), 0x04030201u);
  // After the U32 only one byte is left, so a two-byte read fails as a whole and yields zero
  // rather than a partial value.
  EXPECT_EQ(r.U16(), 0u) << "one byte left: nothing is read";
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.U8(), 0u) << "not even the byte that is there";
  EXPECT_FALSE(r.Ok());

  // Seek accepts a position equal to the size and fails one past it. Bytes(6) over five bytes
  // returns null and fails the reader in the same way.
  bytes::ByteReader seek(data, sizeof data);
  seek.Seek(5);
  EXPECT_TRUE(seek.Ok()) << "the end itself is a place";
  seek.Seek(6);
  EXPECT_FALSE(seek.Ok());
  bytes::ByteReader skip(data, sizeof data);
  EXPECT_EQ(skip.Bytes(6), nullptr);
  EXPECT_FALSE(skip.Ok());
}

}  // namespace
