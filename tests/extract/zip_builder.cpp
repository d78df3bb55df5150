/*
 * Assembles ZIP archives byte by byte for tests. Build writes each entry's local header, payload
 * and optional data descriptor, keeps its central record aside, then appends all central records
 * and the end record. Deflate makes raw deflate data with zlib, and Keys applies traditional
 * encryption to a payload along with its 12-byte header. Each override in Entry and Options is
 * written exactly as given, with no checks, so tests can describe damaged archives, while Pattern
 * and Bytes make the input data.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace zip_test {
namespace {

// Writes the low 16 bits little-endian, so 0x1234 becomes 0x34 then 0x12; higher bits are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 0x11223344 is written as 44 33 22 11.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  z_stream zs{};
  // Negative window bits give raw deflate with no zlib header or trailer, which is the form ZIP
  // entries hold.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound plus slack lets one Z_FINISH call complete; any result other than Z_STREAM_END
  // throws.
  std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Traditional encryption state: the keys are primed with each password byte, then advanced by each
// plaintext byte as it is encrypted.
struct Keys {
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  const z_crc_t* table = get_crc_table();
  void Update(uint8_t c) {
    k0 = static_cast<uint32_t>(table[(k0 ^ c) & 0xFF]) ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = static_cast<uint32_t>(table[(k2 ^ (k1 >> 24)) & 0xFF]) ^ (k2 >> 8);
  }
  uint8_t Encrypt(uint8_t plain) {
    uint32_t t = (k2 & 0xFFFF) | 2;
    // The keys are updated with the plaintext, not the ciphertext, so a decrypter must update with
    // the byte it recovers.
    uint8_t c = static_cast<uint8_t>(plain ^ ((t * (t ^ 1)) >> 8));
    Update(plain);
    return c;
  }
};

}  // namespace

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  static const char* words[] = {"launch ", "archive ", "entry ",    "folder ", "data\n",
                                "zip ",    "extract ", "progress ", "12345 ",  "cancel "};
  std::vector<uint8_t> out;
  out.reserve(size);
  // The seed is mixed by a multiply, then each step is a linear congruential draw.
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // Bits 16 and up pick one of the ten words; the last word is cut short so the output is
    // exactly size bytes.
    const char* w = words[(x >> 16) % 10];
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

std::vector<uint8_t> Build(const std::vector<Entry>& entries, const Options& options) {
  // Prefix bytes come first, but offsets are taken from base, so every offset is relative to the
  // archive's start, not the buffer's.
  std::vector<uint8_t> out = options.prefix;
  const size_t base = out.size();
  std::vector<std::vector<uint8_t>> central;
  for (const Entry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size() - base);
    // CRC of the plain data unless overridden; with rawPayload the data are the stored payload, so
    // crc must be given.
    const uint32_t crc =
        e.crc ? *e.crc
              : static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
    std::vector<uint8_t> payload = e.method == 8 && !e.rawPayload ? Deflate(e.data) : e.data;
    // A reserved block type: inflate must report a data error.
    if (e.corruptData && !payload.empty()) payload[0] = 0x07;
    uint16_t flag = e.extraFlags;
    if (!e.password.empty()) {
      flag |= 1;
      Keys keys;
      for (char c : e.password) keys.Update(static_cast<uint8_t>(c));
      std::vector<uint8_t> sealed;
      // Eleven fixed filler bytes, then a check byte: the time's high byte when a descriptor
      // follows, else the CRC's high byte; csize then counts these 12 bytes too.
      for (int i = 0; i < 11; ++i) sealed.push_back(keys.Encrypt(static_cast<uint8_t>(i * 37 + 5)));
      sealed.push_back(keys.Encrypt(e.descriptor ? static_cast<uint8_t>(e.time >> 8)
                                                 : static_cast<uint8_t>(crc >> 24)));
      for (uint8_t b : payload) sealed.push_back(keys.Encrypt(b));
      payload = sealed;
    }
    if (e.descriptor) flag |= 8;
    const uint32_t csize = static_cast<uint32_t>(payload.size());
    // The declared uncompressed size can be overridden to disagree with the data.
    const uint32_t usize = e.uncompressedSize.value_or(static_cast<uint32_t>(e.data.size()));

    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, flag);
    // localMethod lets the local header disagree with the central record's method.
    Put16(out, e.localMethod.value_or(e.method));
    Put16(out, e.time);
    Put16(out, e.date);
    // With a descriptor the local CRC and sizes are zero; otherwise localCrc overrides only the
    // local CRC.
    Put32(out, e.descriptor ? 0 : e.localCrc.value_or(crc));
    Put32(out, e.descriptor ? 0 : csize);
    Put32(out, e.descriptor ? 0 : usize);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), payload.begin(), payload.end());
    if (e.descriptor) {
      // The signature is optional, so descriptors with and without it can both be made.
      if (e.descriptorSignature) Put32(out, 0x08074B50);
      Put32(out, e.descriptorCrc.value_or(crc));
      Put32(out, csize);
      Put32(out, usize);
    }

    // The central record always carries the real CRC and sizes, even when the entry uses a
    // descriptor.
    std::vector<uint8_t> c;
    Put32(c, 0x02014B50);
    Put16(c, e.madeBy);
    Put16(c, 20);
    Put16(c, flag);
    Put16(c, e.method);
    Put16(c, e.time);
    Put16(c, e.date);
    Put32(c, crc);
    Put32(c, csize);
    Put32(c, usize);
    Put16(c, static_cast<uint32_t>(e.name.size()));
    // Extra field length, comment length, disk number start and internal attributes are all zero.
    Put16(c, 0);
    Put16(c, 0);
    Put16(c, 0);
    Put16(c, 0);
    Put32(c, e.external);
    Put32(c, e.centralOffset.value_or(offset));
    c.insert(c.end(), e.name.begin(), e.name.end());
    central.push_back(c);
  }
  // Only the central records are reversed; local headers keep entry order.
  if (options.reverseCentral) std::reverse(central.begin(), central.end());
  const uint32_t cdOffset = static_cast<uint32_t>(out.size() - base);
  for (const auto& c : central) out.insert(out.end(), c.begin(), c.end());
  const uint32_t cdSize = static_cast<uint32_t>(out.size() - base - cdOffset);
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  // Entries on this disk and in total, both taken from the entry count and kept to their low 16
  // bits.
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, cdSize);
  Put32(out, options.cdOffset.value_or(cdOffset));
  Put16(out, static_cast<uint32_t>(options.comment.size()));
  out.insert(out.end(), options.comment.begin(), options.comment.end());
  // The trailer lies after the comment, outside the comment length declared above.
  out.insert(out.end(), options.trailer.begin(), options.trailer.end());
  return out;
}

}  // namespace zip_test
