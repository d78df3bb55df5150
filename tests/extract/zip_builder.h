// Builds small ZIP archives in memory for the reader's tests, with knobs for the faults the
// reader must notice (wrong sizes, CRCs, signatures, overlapping data, odd names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_test {

struct Entry {
  Entry(std::string n, std::vector<uint8_t> d, uint16_t m = 8, std::string pw = {},
        bool desc = false, bool descSig = true)
      : name(std::move(n)),
        data(std::move(d)),
        method(m),
        password(std::move(pw)),
        descriptor(desc),
        descriptorSignature(descSig) {}
  std::string name;
  std::vector<uint8_t> data;
  uint16_t method = 8;      // 0 stored, 8 deflated
  std::string password;     // non-empty: traditional encryption
  bool descriptor = false;  // flag bit 3, sizes and CRC after the data
  bool descriptorSignature = true;
  uint16_t madeBy = 0x0314;  // Unix, version 2.0
  uint32_t external = 0100644u << 16;
  uint16_t time = 0x6000;   // 12:00:00
  uint16_t date = 0x5A21;   // 2025-01-01
  uint16_t extraFlags = 0;  // e.g. 0x800 for UTF-8 names
  // Overrides of what the central record (and local header) declare.
  std::optional<uint32_t> crc, uncompressedSize, centralOffset;
  std::optional<uint32_t> localCrc;
  std::optional<uint16_t> localMethod;
  std::optional<uint32_t> descriptorCrc;
  bool corruptData = false;  // deflated data that start with a reserved block type
  // `data` is the payload as it is stored (for method 8 a raw Deflate stream made elsewhere);
  // give `crc` and `uncompressedSize` with it.
  bool rawPayload = false;
};

struct Options {
  std::vector<uint8_t> prefix;  // bytes before the archive
  std::string comment;
  bool reverseCentral = false;       // central records in reverse order
  std::optional<uint32_t> cdOffset;  // override in the end record
  std::vector<uint8_t> trailer;      // bytes after the end record's comment
};

std::vector<uint8_t> Build(const std::vector<Entry>& entries, const Options& options = {});
std::vector<uint8_t> Bytes(const std::string& text);
// Text-like data that deflates well and is not trivially repetitive.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1);

}  // namespace zip_test
