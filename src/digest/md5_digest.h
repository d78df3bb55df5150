// MD5 (RFC 1321) rendered as 32 lowercase hexadecimal characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Md5Digest {
 public:
  Md5Digest();
  virtual ~Md5Digest();

  // The digest of `length` bytes at `bytes`. nullptr gives empty text and leaves the object as it
  // was. The object is ready for another digest afterwards.
  std::string HexDigest(const void* bytes, size_t length);

 private:
  void Init();
  void Update(const uint8_t* input, size_t length);
  void Final();
  void Transform(const uint8_t block[64]);

  // The RFC's context: state, bit count (low word first) and the partly filled block.
  uint32_t m_state[4];
  uint32_t m_count[2];
  uint8_t m_buffer[64];
  uint8_t m_digest[16];
};
