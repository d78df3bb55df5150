// SHA-256 (FIPS 180-4), fed in pieces. The packer keys a cached package's folder with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();

  void Update(const void* bytes, size_t length);
  // The digest of everything fed since construction or the last HexDigest, as 64 lowercase
  // hexadecimal characters. The object is ready for another digest afterwards.
  std::string HexDigest();

 private:
  void Reset();
  void Transform(const uint8_t block[64]);

  uint32_t m_state[8];
  uint64_t m_length = 0;  // bytes fed so far
  uint8_t m_block[64];
  size_t m_filled = 0;
};

// True for text shaped like a HexDigest: exactly 64 characters 0-9 and a-f.
bool IsSha256Hex(const std::string& text);
