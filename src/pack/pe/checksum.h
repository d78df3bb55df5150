// The PE checksum of a whole file: its 16-bit words summed with the carries folded back in, the
// checksum field itself taken as zero, plus the file's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

// The PE checksum of a file, fed in order in pieces of any size; the four bytes of the
// checksum field itself count as zero.
class PeChecksum {
 public:
  explicit PeChecksum(uint64_t fieldOffset) : m_field(fieldOffset) {}
  void Update(const uint8_t* data, size_t size);
  uint32_t Value() const;

 private:
  uint64_t m_field;
  uint64_t m_length = 0;
  uint64_t m_sum = 0;
};

}  // namespace pack
