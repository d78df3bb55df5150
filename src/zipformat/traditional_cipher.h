// Traditional PKWARE encryption, the only kind the launcher decrypts and the packer writes.
// Three 32-bit keys evolve with every plain byte; each cipher byte is the plain byte XOR a byte
// taken from the third key.
//
// An encrypted entry's data start with a 12-byte encryption header, encrypted with the rest:
// eleven bytes of the writer's choosing, then a check byte a reader compares after decrypting
// the header, which tells a wrong password (in 255 cases of 256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zipformat/zip_format.h"

namespace zipformat {

class TraditionalCipher {
 public:
  explicit TraditionalCipher(const std::string& password);
  void Encrypt(uint8_t* data, size_t size);
  void Decrypt(uint8_t* data, size_t size);

 private:
  void Update(uint8_t plain);
  uint32_t m_key0 = 0x12345678u, m_key1 = 0x23456789u, m_key2 = 0x34567890u;
};

// The encryption header's last byte: the high byte of the entry's CRC-32, or, for an entry with
// a data descriptor (whose CRC was not known when the header was made), of its DOS time.
inline uint8_t EncryptionCheckByte(uint16_t flag, uint32_t crc, uint16_t dosTime) {
  return (flag & kFlagDescriptor) != 0 ? static_cast<uint8_t>(dosTime >> 8)
                                       : static_cast<uint8_t>(crc >> 24);
}

}  // namespace zipformat
