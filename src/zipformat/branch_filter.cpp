/*
 * Converts the rel32 operands of E8 and E9 opcodes, in place, between call-relative form and
 * file-position form. One template scan does both directions. On a piece that is not the last, it
 * stops at an opcode whose operand is cut off.
 */
#include "zipformat/branch_filter.h"

namespace zipformat {

namespace {

constexpr uint32_t kRange = 1u << 24;  // operands in [-kRange, kRange) are converted
constexpr uint32_t kMask = (kRange << 1) - 1;

bool InRange(uint32_t v) { return v + kRange <= kMask; }  // top byte 00 or FF

// v wrapped into [-kRange, kRange), as 32 bits.
uint32_t Wrap(uint32_t v) { return ((v + kRange) & kMask) - kRange; }

template <bool kEncode>
size_t Convert(uint8_t* data, size_t n, uint64_t offset, bool last) {
  size_t i = 0;
  while (i < n) {
    // Clearing the low bit lets one test match both E8 and E9.
    if ((data[i] & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    if (n - i < 5) return last ? n : i;
    uint8_t* operand = data + i + 1;
    const uint32_t v = static_cast<uint32_t>(operand[0]) | static_cast<uint32_t>(operand[1]) << 8 |
                       static_cast<uint32_t>(operand[2]) << 16 |
                       static_cast<uint32_t>(operand[3]) << 24;
    if (InRange(v)) {
      // Only p's low 25 bits reach Wrap's result, so cutting p to 32 bits loses nothing.
      const auto p = static_cast<uint32_t>(offset + i + 5);
      // Example: v 0x00FFFFF0, p 0x20. v + p is 0x01000010, which wraps to 0xFF000010 and is still
      // in range. Decoding subtracts 0x20 and wraps back to 0x00FFFFF0.
      const uint32_t w = Wrap(kEncode ? v + p : v - p);
      operand[0] = static_cast<uint8_t>(w);
      operand[1] = static_cast<uint8_t>(w >> 8);
      operand[2] = static_cast<uint8_t>(w >> 16);
      operand[3] = static_cast<uint8_t>(w >> 24);
    }
    i += 5;
  }
  return n;
}

}  // namespace

size_t BranchEncode(uint8_t* data, size_t n, uint64_t offset, bool last) {
  return Convert<true>(data, n, offset, last);
}

size_t BranchDecode(uint8_t* data, size_t n, uint64_t offset, bool last) {
  return Convert<false>(data, n, offset, last);
}

}  // namespace zipformat
