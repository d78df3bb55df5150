/*
 * Computes the PE image checksum over data fed in order, one piece at a time. The Update method
 * sums little-endian 16-bit words and treats the four bytes at the field offset as zero. The Value
 * method folds the carries and adds the total length.
 */
#include "pack/pe/checksum.h"

#include "bytes/byte_order.h"

namespace pack {

void PeChecksum::Update(const uint8_t* data, size_t size) {
  size_t i = 0;
  auto oneByte = [&] {
    const uint64_t at = m_length++;
    if (at < m_field || at >= m_field + 4) m_sum += (at & 1) ? uint64_t{data[i]} << 8 : data[i];
    ++i;
  };
  // A piece that starts at an odd position first takes one high byte, so the fast word loop below
  // reads aligned words.
  if (size > 0 && (m_length & 1) != 0) oneByte();
  // Whole words away from the field, as most of a large file is.
  const bool clear = m_length + size <= m_field || m_length >= m_field + 4;
  if (clear) {
    const size_t words = (size - i) / 2;
    uint64_t sum = 0;
    for (size_t k = 0; k < words; ++k, i += 2) sum += bytes::Le16(data + i);
    m_sum += sum;
    m_length += 2 * uint64_t{words};
  }
  while (i < size) oneByte();
}

uint32_t PeChecksum::Value() const {
  uint64_t sum = m_sum;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Folding turns 0x1FFFE into 0xFFFE + 1 = 0xFFFF. The byte count is then added without folding.
  return static_cast<uint32_t>(sum + m_length);
}

}  // namespace pack
