/*
 * Draws sixteen bytes from the system's secure random source, sets the version nibble to 4 and the
 * variant's top bits to binary 10, and writes them as upper-case hex, hyphenated before bytes 4,
 * 6, 8 and 10.
 */
#include "pack/header_writer.h"

#include <cstdint>
#include <cstdio>

#include "pack/pack_error.h"
#include "platform/host.h"

namespace pack {

std::string MakeIdentifier() {
  uint8_t bytes[16];
  if (!platform::SecureRandomBytes(bytes, sizeof bytes))
    throw PackError("launchpack: the system's random source failed; no identifier was made");
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    id += hex;
  }
  return id;
}

}  // namespace pack
