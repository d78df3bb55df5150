// Traditional PKWARE encryption, the only kind the launcher's reader decrypts. Three 32-bit
// keys evolve with every plain byte; each cipher byte is the plain byte XOR a byte taken from
// the third key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pack {

class TraditionalCipher {
 public:
  explicit TraditionalCipher(const std::string& password);
  void Encrypt(uint8_t* data, size_t size);
  void Decrypt(uint8_t* data, size_t size);

 private:
  uint8_t KeyByte() const;
  void Update(uint8_t plain);
  uint32_t m_keys[3];
};

// The 12-byte encryption header that precedes an entry's data, before encryption. Its last byte
// is the high byte of the entry's CRC-32 (the reader's password check); the first eleven come
// from a keyed hash of the password, the entry name and the CRC, so that the same inputs give
// the same archive while the header still differs from entry to entry.
void MakeEncryptionHeader(const std::string& password, const std::string& entryName, uint32_t crc,
                          uint8_t header[12]);

}  // namespace pack
