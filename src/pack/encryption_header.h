// The packer's choice for the eleven free bytes of an encrypted entry's encryption header
// (zipformat/traditional_cipher.h).
#pragma once

#include <cstdint>
#include <string>

#include "zipformat/zip_format.h"

namespace pack {

// The 12-byte encryption header that precedes an entry's data, before encryption. Its last byte
// is the check byte of an entry without a data descriptor (the high byte of its CRC-32); the
// first eleven come from a keyed hash of the password, the entry name and the CRC, so that the
// same inputs give the same archive while the header still differs from entry to entry.
void MakeEncryptionHeader(const std::string& password, const std::string& entryName, uint32_t crc,
                          uint8_t header[zipformat::kEncryptionHeaderSize]);

}  // namespace pack
