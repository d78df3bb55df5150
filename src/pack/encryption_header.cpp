#include "pack/encryption_header.h"

#include "digest/md5_digest.h"
#include "zipformat/traditional_cipher.h"

namespace pack {

namespace {
uint8_t HexValue(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
}  // namespace

void MakeEncryptionHeader(const std::string& password, const std::string& entryName, uint32_t crc,
                          uint8_t header[zipformat::kEncryptionHeaderSize]) {
  // Inner and outer hash keep the password out of reach even if the header bytes were known.
  std::string inner = password;
  inner += '\0';
  inner += entryName;
  inner += '\0';
  for (int shift = 0; shift < 32; shift += 8) inner += static_cast<char>((crc >> shift) & 0xFF);
  Md5Digest digest;
  std::string innerHex = digest.HexDigest(inner.data(), inner.size());
  std::string outer = password + '\0' + innerHex;
  std::string hex = digest.HexDigest(outer.data(), outer.size());
  const size_t free = zipformat::kEncryptionHeaderSize - 1;
  for (size_t i = 0; i < free; ++i)
    header[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  // The packer writes no data descriptors.
  header[free] = zipformat::EncryptionCheckByte(0, crc, 0);
}

}  // namespace pack
