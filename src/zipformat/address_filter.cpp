#include "zipformat/address_filter.h"

#include <cstring>

#include "bytes/byte_order.h"

namespace zipformat {

namespace {

constexpr uint32_t kMaxImage = 1u << 31;  // what the home form's 31 bits hold

uint8_t ByteOf(uint32_t v, unsigned i) { return static_cast<uint8_t>(v >> (8 * i)); }

uint32_t HomeLow(uint32_t r) { return 0x80 | (r & 0x7F) | (r >> 7) << 8; }

void Put32(uint8_t* at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) at[i] = ByteOf(v, i);
}

}  // namespace

bool AddressFilterUsable(const AddressImage& image) {
  const auto high = static_cast<uint32_t>(image.base >> 32);
  const auto low = static_cast<uint32_t>(image.base);
  if (image.size == 0 || image.size > kMaxImage || uint64_t{low} + image.size > (1ull << 32) ||
      high == kAddressHomeHigh)
    return false;
  for (unsigned i = 0; i < 4; ++i) {
    if (ByteOf(high, i) >= 0x80) return false;
    if (i > 0 && ByteOf(high, i) == ByteOf(kAddressHomeHigh, 0)) return false;
  }
  return true;
}

bool AddressHomeIn(const uint8_t* data, size_t n) {
  uint8_t home[4];
  Put32(home, kAddressHomeHigh);
  for (size_t i = 0; i + 4 <= n; ++i) {
    const void* found = std::memchr(data + i, home[0], n - 3 - i);
    if (!found) return false;
    i = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
    if (std::memcmp(data + i, home, 4) == 0) return true;
  }
  return false;
}

size_t AddressConvert(uint8_t* data, size_t n, const AddressImage& image, bool last) {
  const auto high = static_cast<uint32_t>(image.base >> 32);
  const auto low = static_cast<uint32_t>(image.base);
  size_t i = 0;
  while (i + 8 <= n) {
    uint8_t* at = data + i;
    const uint32_t h = bytes::Le32(at + 4);
    if (h == high) {
      const uint32_t r = bytes::Le32(at) - low;
      if (r < image.size) {
        Put32(at, HomeLow(r));
        Put32(at + 4, kAddressHomeHigh);
        i += 8;
        continue;
      }
    } else if (h == kAddressHomeHigh && at[0] >= 0x80) {
      const uint32_t l = bytes::Le32(at);
      const uint32_t r = (l & 0x7F) | (l >> 8) << 7;
      if (r < image.size) {
        Put32(at, low + r);
        Put32(at + 4, high);
        i += 8;
        continue;
      }
    }
    ++i;
  }
  return last ? n : i;
}

}  // namespace zipformat
