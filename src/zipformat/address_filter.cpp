#include "zipformat/address_filter.h"

#include <cstring>

#include "bytes/byte_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  // Sixteen positions at a time: those whose bytes 3 to 7 cannot be an address's or a home
  // form's are passed over, and the scan below looks at the first one that may be. Byte 3 (the
  // low half's top) is looked at where all of the image's addresses share it, and all its home
  // forms too (images of at most 8 MiB that cross no 16 MiB line).
  const uint32_t lastLow = low + (image.size - 1);
  const bool topShared = low >> 24 == lastLow >> 24 && (image.size - 1) >> 23 == 0;
  const __m128i anyTop = topShared ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  __m128i base[5], home[5];
  for (unsigned k = 0; k < 4; ++k) {
    base[k + 1] = _mm_set1_epi8(static_cast<char>(ByteOf(high, k)));
    home[k + 1] = _mm_set1_epi8(static_cast<char>(ByteOf(kAddressHomeHigh, k)));
  }
  base[0] = _mm_set1_epi8(static_cast<char>(ByteOf(low, 3)));
  home[0] = _mm_setzero_si128();
#endif
  while (i + 8 <= n) {
#if defined(__SSE2__)
    if (i + 23 <= n) {
      const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 3));
      __m128i isBase = _mm_or_si128(anyTop, _mm_cmpeq_epi8(top, base[0]));
      __m128i isHome = _mm_or_si128(anyTop, _mm_cmpeq_epi8(top, home[0]));
      for (unsigned k = 1; k < 5; ++k) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 3 + k));
        isBase = _mm_and_si128(isBase, _mm_cmpeq_epi8(b, base[k]));
        isHome = _mm_and_si128(isHome, _mm_cmpeq_epi8(b, home[k]));
      }
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isBase, isHome)));
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<unsigned>(__builtin_ctz(mask));
    }
#endif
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
