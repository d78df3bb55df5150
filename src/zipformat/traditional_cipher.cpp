#include "zipformat/traditional_cipher.h"

#include <array>

namespace zipformat {

namespace {
// The CRC-32 table of the keys' steps (the ZIP polynomial, reflected), made by the compiler.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

const uint32_t* CrcTable() { return kCrcTable.data(); }

// The keys' step for one plain byte; the loops below keep the keys in locals so that they stay
// in registers.
inline void Stir(const uint32_t* table, uint32_t& k0, uint32_t& k1, uint32_t& k2, uint8_t plain) {
  k0 = static_cast<uint32_t>(table[(k0 ^ plain) & 0xFF]) ^ (k0 >> 8);
  k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
  k2 = static_cast<uint32_t>(table[(k2 ^ (k1 >> 24)) & 0xFF]) ^ (k2 >> 8);
}

inline uint8_t KeyByte(uint32_t k2) {
  const uint32_t t = (k2 & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}
}  // namespace

TraditionalCipher::TraditionalCipher(const std::string& password) {
  for (char c : password) Update(static_cast<uint8_t>(c));
}

void TraditionalCipher::Update(uint8_t plain) { Stir(CrcTable(), m_key0, m_key1, m_key2, plain); }

void TraditionalCipher::Encrypt(uint8_t* data, size_t size) {
  uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
  const uint32_t* table = CrcTable();
  for (size_t i = 0; i < size; ++i) {
    const uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ KeyByte(k2));
    Stir(table, k0, k1, k2, plain);
  }
  m_key0 = k0;
  m_key1 = k1;
  m_key2 = k2;
}

void TraditionalCipher::Decrypt(uint8_t* data, size_t size) {
  uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
  const uint32_t* table = CrcTable();
  for (size_t i = 0; i < size; ++i) {
    const uint8_t plain = static_cast<uint8_t>(data[i] ^ KeyByte(k2));
    data[i] = plain;
    Stir(table, k0, k1, k2, plain);
  }
  m_key0 = k0;
  m_key1 = k1;
  m_key2 = k2;
}

}  // namespace zipformat
