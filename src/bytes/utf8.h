// UTF-8, the one decoder and encoder: archive names flagged as UTF-8, the packer's names, and the
// POSIX side of the code-page conversions all read and write it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf8 {

// The character at `text[i]`: true with its code point and its length in bytes; false when the
// bytes there start no valid sequence (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a value beyond U+10FFFF).
inline bool Decode(const std::string& text, size_t i, uint32_t& cp, size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t extra;
  if (c < 0x80) {
    cp = c;
    length = 1;
    return true;
  } else if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07u;
  } else {
    return false;
  }
  if (i + extra >= text.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return false;
  length = extra + 1;
  return true;
}

inline bool IsValid(const std::string& text) {
  uint32_t cp;
  for (size_t i = 0, n = 0; i < text.size(); i += n)
    if (!Decode(text, i, cp, n)) return false;
  return true;
}

inline void Append(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace utf8
