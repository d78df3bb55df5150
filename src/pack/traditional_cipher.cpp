/*
 * Implements the traditional PKWARE stream cipher and builds its 12-byte encryption header. The
 * constructor runs every password byte through Update, so the three keys start from the password.
 * Encrypt and Decrypt then take one key byte per data byte and feed the plain byte back into the
 * keys. Both sides must therefore process the same bytes, in the same order, from the same
 * starting state.
 */
#include "pack/traditional_cipher.h"

#include <zlib.h>

#include <cstring>

#include "digest/md5_digest.h"

namespace pack {

namespace {
// One byte of a CRC-32 update using zlib's table, without the initial and final inversion. The
// table pointer is fetched once, on the first call.
uint32_t CrcStep(uint32_t crc, uint8_t byte) {
  static const z_crc_t* table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

// Expects a hex digit; `| 0x20` folds upper case to lower, so 'F' (0x46) becomes 'f' and gives 15.
uint8_t HexValue(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
}  // namespace

TraditionalCipher::TraditionalCipher(const std::string& password)
    : m_keys{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) Update(static_cast<uint8_t>(c));
}

// Bit 1 is forced on the low 16 bits of the third key; with a key of 0, temp is 2, and 2 * 3 = 6
// shifted right by 8 gives 0.
uint8_t TraditionalCipher::KeyByte() const {
  uint32_t temp = (m_keys[2] | 2u) & 0xFFFFu;
  return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

// Takes the plain byte, which is why Encrypt passes the byte from before the XOR and Decrypt the
// byte after it.
void TraditionalCipher::Update(uint8_t plain) {
  m_keys[0] = CrcStep(m_keys[0], plain);
  m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFFu)) * 134775813u + 1u;
  m_keys[2] = CrcStep(m_keys[2], static_cast<uint8_t>(m_keys[1] >> 24));
}

void TraditionalCipher::Encrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ KeyByte());
    Update(plain);
  }
}

void TraditionalCipher::Decrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t plain = static_cast<uint8_t>(data[i] ^ KeyByte());
    data[i] = plain;
    Update(plain);
  }
}

void MakeEncryptionHeader(const std::string& password, const std::string& entryName, uint32_t crc,
                          uint8_t header[12]) {
  // Inner and outer hash keep the password out of reach even if the header bytes were known.
  std::string inner = password;
  // The NUL separators stop different password and name splits from giving the same input, and the
  // CRC follows as four little-endian bytes.
  inner += '\0';
  inner += entryName;
  inner += '\0';
  for (int shift = 0; shift < 32; shift += 8) inner += static_cast<char>((crc >> shift) & 0xFF);
  Md5Digest digest;
  std::string innerHex = digest.HexDigest(inner.data(), inner.size());
  std::string outer = password + '\0' + innerHex;
  std::string hex = digest.HexDigest(outer.data(), outer.size());
  // The first 22 hex digits of the outer digest fill bytes 0 to 10, and byte 11 is the CRC's high
  // byte: for CRC 0x1A2B3C4D it is 0x1A.
  for (size_t i = 0; i < 11; ++i)
    header[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  header[11] = static_cast<uint8_t>(crc >> 24);
}

}  // namespace pack
