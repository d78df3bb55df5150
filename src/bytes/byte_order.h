// Little-endian fields of the binary formats we read and write (the package's data segment, ZIP
// records, PE headers).
//
// ByteReader is a cursor over a buffer whose failure sticks: a read past the end gives 0 and
// marks the reader failed, and so does every read after it. A parser reads a whole record, then
// asks Ok() once, so no length taken from a file is used before it has been checked.
// ByteWriter appends fields to a byte vector in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bytes {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  uint64_t U64() { return Take(8); }
  void Skip(size_t n) {
    if (!Has(n)) return Fail();
    m_pos += n;
  }
  // Moves to an absolute offset; one beyond the end fails.
  void Seek(size_t offset) {
    if (offset > m_size) return Fail();
    m_pos = offset;
  }
  // The next `n` bytes as they are, or null (and failed) when fewer remain.
  const uint8_t* Bytes(size_t n) {
    if (!Has(n)) {
      Fail();
      return nullptr;
    }
    const uint8_t* at = m_data + m_pos;
    m_pos += n;
    return at;
  }

  bool Ok() const { return m_ok; }
  size_t Position() const { return m_pos; }
  size_t Remaining() const { return m_ok ? m_size - m_pos : 0; }

 private:
  bool Has(size_t n) const { return m_ok && n <= m_size - m_pos; }
  void Fail() { m_ok = false; }
  uint64_t Take(size_t n) {
    if (!Has(n)) {
      Fail();
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += n;
    return value;
  }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

// One field read at a fixed place, for formats whose records are read whole first.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}
  ByteWriter& U8(uint8_t v) { return Put(v, 1); }
  ByteWriter& U16(uint16_t v) { return Put(v, 2); }
  ByteWriter& U32(uint32_t v) { return Put(v, 4); }
  ByteWriter& U64(uint64_t v) { return Put(v, 8); }
  ByteWriter& Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + n);
    return *this;
  }

 private:
  ByteWriter& Put(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t>& m_out;
};

}  // namespace bytes
