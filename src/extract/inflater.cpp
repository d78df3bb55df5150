#include "extract/inflater.h"

#include <algorithm>
#include <cstring>

namespace zip_internal {

namespace {

// A table entry:
//   bits 0-7    the bits to take: the code's length plus its extra bits (for a link to a
//               second table: the root table's bits)
//   bits 8-11   the code's length, where its extra bits start (for a link: the second table's bits)
//   bit  12     not a valid code
//   bit  13     the end of the block
//   bit  14     a link to a second table, which starts at the value
//   bit  15     a literal
//   bits 16-31  the value: the literal, or the base of the length or distance
constexpr uint32_t kInvalid = 1u << 12;
constexpr uint32_t kEndOfBlock = 1u << 13;
constexpr uint32_t kLink = 1u << 14;
constexpr uint32_t kLiteral = 1u << 15;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// What each symbol decodes to, without its code's length: the value, the flags and, in the low
// byte, the count of extra bits.
struct SymbolEntries {
  uint32_t lit[288];
  uint32_t dist[32];
  uint32_t codeLength[19];
  constexpr SymbolEntries() : lit(), dist(), codeLength() {
    for (uint32_t s = 0; s < 256; ++s) lit[s] = kLiteral | (s << 16);
    lit[256] = kEndOfBlock;
    for (uint32_t s = 257; s < 286; ++s)
      lit[s] = (uint32_t{kLengthBase[s - 257]} << 16) | kLengthExtra[s - 257];
    lit[286] = lit[287] = kInvalid;
    for (uint32_t s = 0; s < 30; ++s) dist[s] = (uint32_t{kDistanceBase[s]} << 16) | kDistanceExtra[s];
    dist[30] = dist[31] = kInvalid;
    for (uint32_t s = 0; s < 19; ++s) codeLength[s] = s << 16;
  }
};
constexpr SymbolEntries kSymbols;

constexpr uint64_t Mask(unsigned n) { return (uint64_t{1} << n) - 1; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }

inline uint32_t Reverse(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// What a code may be short of being complete, as Deflate's decoders have always taken it: one
// code of length one alone (a block with one distance, or only its end), or no code at all (a
// block without matches).
constexpr unsigned kComplete = 0, kOneCodeAllowed = 1, kNoCodeAllowed = 2;

// Fills `table` for the canonical code of `lengths` (count symbols): `root` bits are looked up
// at once, longer codes through a second table of 2^(longest - root) entries. False for a code
// that gives more codes than there are, or fewer beyond what `allowed` lets through.
bool BuildTable(uint32_t* table, unsigned root, const uint8_t* lengths, unsigned count,
                const uint32_t* symbols, unsigned allowed) {
  unsigned perLength[16] = {};
  for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  unsigned longest = 0;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = (left << 1) - static_cast<int>(perLength[len]);
    if (left < 0) return false;
    if (perLength[len] != 0) longest = len;
  }
  for (uint32_t i = 0; i < (1u << root); ++i) table[i] = kInvalid;
  if (longest == 0) return (allowed & kNoCodeAllowed) != 0;
  if (left > 0 && (longest != 1 || (allowed & kOneCodeAllowed) == 0)) return false;

  // The symbols in the code's order: by length, then by value.
  unsigned offset[16];
  offset[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offset[len + 1] = offset[len] + perLength[len];
  uint16_t sorted[288];
  for (unsigned s = 0; s < count; ++s)
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);

  const unsigned subBits = longest > root ? longest - root : 0;
  uint32_t next = 1u << root;  // where the next second table goes
  uint32_t code = 0;
  unsigned len = 1, placed = 0;
  uint32_t linkPrefix = ~0u, linkStart = 0;
  const unsigned total = offset[15];
  for (unsigned i = 0; i < total; ++i) {
    while (placed == perLength[len]) {
      ++len;
      placed = 0;
      code <<= 1;
    }
    const uint16_t s = sorted[i];
    const uint32_t reversed = Reverse(code, len);
    if (len <= root) {
      const uint32_t entry = symbols[s] + len + (len << 8);
      for (uint32_t k = reversed; k < (1u << root); k += 1u << len) table[k] = entry;
    } else {
      const uint32_t prefix = reversed & static_cast<uint32_t>(Mask(root));
      if (prefix != linkPrefix) {
        linkPrefix = prefix;
        linkStart = next;
        next += 1u << subBits;
        table[prefix] = kLink | (linkStart << 16) | (subBits << 8) | root;
      }
      const unsigned rest = len - root;
      const uint32_t entry = symbols[s] + rest + (rest << 8);
      for (uint32_t k = reversed >> root; k < (1u << subBits); k += 1u << rest)
        table[linkStart + k] = entry;
    }
    ++code;
    ++placed;
  }
  return true;
}

}  // namespace

// The call's view of its buffers and of the bit buffer, in locals the compiler can keep in
// registers; copied back to the decoder when the call ends.
struct Inflater::Cursor {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint8_t* out;
  uint8_t* outBegin;
  uint8_t* outEnd;
  uint64_t bits;
  unsigned bitCount;
  bool last;

  // Tops the bit buffer up a byte at a time, as far as the input goes (the hot loop has its own,
  // eight bytes at a time).
  void FillCarefully() {
    while (bitCount <= 56 && in < inEnd) {
      bits |= uint64_t{*in++} << bitCount;
      bitCount += 8;
    }
  }
  void Drop(unsigned n) {
    bits >>= n;
    bitCount -= n;
  }
  // Whole bytes of the bit buffer go back to the input, which they were taken from.
  void ReturnBytes() {
    in -= bitCount >> 3;
    bitCount &= 7;
    bits &= Mask(bitCount);
  }
  size_t InputLeft() const { return static_cast<size_t>(inEnd - in) + (bitCount >> 3); }
};

Inflater::Inflater() = default;

Inflater::Result Inflater::Inflate(const uint8_t*& in, size_t& inSize, uint8_t*& out,
                                   size_t& outSize, bool last) {
  switch (m_stage) {
    case Stage::kEnded:
      return Result::kEnd;
    case Stage::kFailed:
      return Result::kDamaged;
    case Stage::kCut:
      return Result::kTruncated;
    default:
      break;
  }
  Cursor c{in, in + inSize, out, out, out + outSize, m_bits, m_bitCount, last};
  Result result;
  for (;;) {
    if (m_matchLeft != 0 && !CopyMatch(c, m_matchLeft, m_matchDistance)) {
      result = Result::kOutputFull;  // its distance was checked when it began
      break;
    }
    if (m_stage == Stage::kBlockStart && m_lastBlock) {
      m_stage = Stage::kEnded;
      result = Result::kEnd;
      break;
    }
    const Stage stage = m_stage;
    result = stage == Stage::kBlockStart ? BlockStart(c)
             : stage == Stage::kStored   ? Stored(c)
                                         : Huffman(c);
    // Each part returns kOutputFull when it ended its stretch of the data: a block's header, a
    // stored block or a Huffman block; then on to the next with the room left.
    if (result != Result::kOutputFull || c.out == c.outEnd) break;
  }
  if (result == Result::kDamaged) m_stage = Stage::kFailed;
  if (result == Result::kTruncated) m_stage = Stage::kCut;
  c.ReturnBytes();
  m_bits = c.bits;
  m_bitCount = c.bitCount;
  KeepWindow(c.outBegin, static_cast<size_t>(c.out - c.outBegin));
  inSize -= static_cast<size_t>(c.in - in);
  in = c.in;
  outSize -= static_cast<size_t>(c.out - out);
  out = c.out;
  return result;
}

void Inflater::KeepWindow(const uint8_t* begin, size_t made) {
  if (made >= kWindowSize) {
    std::memcpy(m_window, begin + made - kWindowSize, kWindowSize);
    m_windowFill = kWindowSize;
    return;
  }
  const size_t kept = std::min(m_windowFill, kWindowSize - made);
  std::memmove(m_window, m_window + m_windowFill - kept, kept);
  std::memcpy(m_window + kept, begin, made);
  m_windowFill = kept + made;
}

// Copies up to `length` bytes of a match, as far as the output has room; what is left stays for
// the next call. False when the output is full (or the distance reaches before the data began,
// which the caller tells apart by the room left).
bool Inflater::CopyMatch(Cursor& c, uint32_t length, uint32_t distance) {
  const size_t madeHere = static_cast<size_t>(c.out - c.outBegin);
  if (distance > madeHere + m_windowFill) {
    m_matchLeft = 0;
    return false;
  }
  const size_t room = static_cast<size_t>(c.outEnd - c.out);
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, room));
  uint8_t* to = c.out;
  uint32_t i = 0;
  if (distance > madeHere) {
    // The first bytes come from the window, the rest from this call's output.
    const uint8_t* from = m_window + m_windowFill - (distance - madeHere);
    const uint32_t fromWindow = std::min<uint32_t>(n, static_cast<uint32_t>(distance - madeHere));
    for (; i < fromWindow; ++i) to[i] = from[i];
  }
  for (; i < n; ++i) to[i] = to[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(distance)];
  c.out += n;
  m_matchLeft = length - n;
  m_matchDistance = distance;
  return m_matchLeft == 0;
}

Inflater::Result Inflater::BlockStart(Cursor& c) {
  if (!c.last && c.InputLeft() < kLookahead) return Result::kNeedInput;
  c.FillCarefully();
  if (c.bitCount < 3) return Result::kTruncated;
  m_lastBlock = (c.bits & 1) != 0;
  const unsigned type = static_cast<unsigned>(c.bits >> 1) & 3;
  c.Drop(3);
  switch (type) {
    case 0: {
      c.Drop(c.bitCount & 7);
      c.ReturnBytes();
      if (c.inEnd - c.in < 4) return Result::kTruncated;
      const uint32_t length = c.in[0] | (uint32_t{c.in[1]} << 8);
      const uint32_t check = c.in[2] | (uint32_t{c.in[3]} << 8);
      if ((length ^ 0xffff) != check) return Result::kDamaged;
      c.in += 4;
      m_storedLeft = length;
      m_stage = Stage::kStored;
      return Result::kOutputFull;
    }
    case 1:
      UseFixedTables();
      m_stage = Stage::kHuffman;
      return Result::kOutputFull;
    case 2: {
      const Result tables = ReadDynamicTables(c);
      if (tables != Result::kOutputFull) return tables;
      m_stage = Stage::kHuffman;
      return Result::kOutputFull;
    }
    default:
      return Result::kDamaged;
  }
}

Inflater::Result Inflater::Stored(Cursor& c) {
  const size_t n = std::min<size_t>(
      {m_storedLeft, static_cast<size_t>(c.inEnd - c.in), static_cast<size_t>(c.outEnd - c.out)});
  std::memcpy(c.out, c.in, n);
  c.out += n;
  c.in += n;
  m_storedLeft -= static_cast<uint32_t>(n);
  if (m_storedLeft == 0) {
    m_stage = Stage::kBlockStart;
    return Result::kOutputFull;
  }
  if (c.out == c.outEnd) return Result::kOutputFull;
  return c.last ? Result::kTruncated : Result::kNeedInput;
}

void Inflater::UseFixedTables() {
  if (m_fixedLoaded) return;
  uint8_t lengths[288 + 32];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  std::fill(lengths + 288, lengths + 320, 5);
  BuildTable(m_litTable, kLitRootBits, lengths, 288, kSymbols.lit, kComplete);
  BuildTable(m_distTable, kDistRootBits, lengths + 288, 32, kSymbols.dist, kComplete);
  m_fixedLoaded = true;
}

// Reads a dynamic block's code lengths and builds its tables. Its header is at most about 600
// bytes, which the input holds unless it is the last: running out then means the data end here.
Inflater::Result Inflater::ReadDynamicTables(Cursor& c) {
  m_fixedLoaded = false;
  bool cut = false;
  auto take = [&c, &cut](unsigned n, uint32_t& value) {
    if (c.bitCount < n) c.FillCarefully();
    if (c.bitCount < n) {
      cut = true;
      return false;
    }
    value = static_cast<uint32_t>(c.bits & Mask(n));
    c.Drop(n);
    return true;
  };
  const Result damaged = Result::kDamaged;
  auto failed = [&cut] { return cut ? Result::kTruncated : Result::kDamaged; };
  uint32_t litCount, distCount, codeLengthCount;
  if (!take(5, litCount) || !take(5, distCount) || !take(4, codeLengthCount)) return failed();
  litCount += 257;
  distCount += 1;
  codeLengthCount += 4;
  if (litCount > 286 || distCount > 30) return damaged;

  uint8_t codeLengthLengths[19] = {};
  for (uint32_t i = 0; i < codeLengthCount; ++i) {
    uint32_t v;
    if (!take(3, v)) return failed();
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
  }
  const uint32_t total = litCount + distCount;
  if (std::all_of(codeLengthLengths, codeLengthLengths + 19, [](uint8_t v) { return v == 0; })) {
    // No code for the code lengths: zlib reads each length as a zero of one bit, and then finds
    // no end of block. Cut data are told apart from damage as it tells them.
    c.FillCarefully();
    return c.bitCount + 8 * static_cast<size_t>(c.inEnd - c.in) < total ? Result::kTruncated : damaged;
  }
  // The code-length code's table: seven bits at most, so one level; it must be complete.
  uint32_t codeLengthTable[1u << 7];
  if (!BuildTable(codeLengthTable, 7, codeLengthLengths, 19, kSymbols.codeLength, kComplete))
    return damaged;

  uint8_t lengths[286 + 30];
  for (uint32_t i = 0; i < total;) {
    c.FillCarefully();
    const uint32_t e = codeLengthTable[c.bits & Mask(7)];
    const unsigned len = e & 0xff;
    if (c.bitCount < len) return Result::kTruncated;
    c.Drop(len);
    const uint32_t symbol = e >> 16;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t repeat, value = 0, extra;
    if (symbol == 16) {
      // Its extra bits first: data that end there are cut short, as zlib tells them.
      if (!take(2, extra)) return failed();
      if (i == 0) return damaged;  // nothing to repeat
      value = lengths[i - 1];
      repeat = 3 + extra;
    } else if (symbol == 17) {
      if (!take(3, extra)) return failed();
      repeat = 3 + extra;
    } else {
      if (!take(7, extra)) return failed();
      repeat = 11 + extra;
    }
    if (repeat > total - i) return damaged;
    std::fill(lengths + i, lengths + i + repeat, static_cast<uint8_t>(value));
    i += repeat;
  }
  if (lengths[256] == 0) return damaged;  // no end of block
  if (!BuildTable(m_litTable, kLitRootBits, lengths, litCount, kSymbols.lit, kOneCodeAllowed) ||
      !BuildTable(m_distTable, kDistRootBits, lengths + litCount, distCount, kSymbols.dist,
                  kOneCodeAllowed | kNoCodeAllowed))
    return damaged;
  return Result::kOutputFull;
}

Inflater::Result Inflater::Huffman(Cursor& c) {
  // The hot loop needs 16 bytes of input at hand (two top-ups of at most seven bytes, each
  // reading eight) and room for the longest match plus the seven bytes a copy may overrun.
  const uint32_t* const lit = m_litTable;
  const uint32_t* const dist = m_distTable;
  const uint64_t litMask = Mask(kLitRootBits), distMask = Mask(kDistRootBits);
  const uint8_t* const inFastEnd = c.inEnd - std::min<size_t>(16, static_cast<size_t>(c.inEnd - c.in));
  uint8_t* const outFastEnd = c.outEnd - std::min<size_t>(258 + 8, static_cast<size_t>(c.outEnd - c.out));
  const uint8_t* in = c.in;
  uint8_t* out = c.out;
  uint64_t bits = c.bits;
  unsigned bitCount = c.bitCount;
  // Tops the bit buffer up to at least 56 bits from eight bytes at `in`, which the loop's bound
  // keeps there. The bits above the count are the input's next bits too, so a later top-up may
  // set them again.
  auto fill = [&] {
    bits |= Load64(in) << bitCount;
    in += (63 - bitCount) >> 3;
    bitCount |= 56;
  };
  auto drop = [&](unsigned n) {
    bits >>= n;
    bitCount -= n;
  };
  Result result = Result::kOutputFull;
  bool ended = false;
  while (in < inFastEnd && out < outFastEnd) {
    fill();
    uint32_t e = lit[bits & litMask];
    if (e & kLiteral) {
      // Up to three literals from one top-up: each code takes at most 15 of the 56 bits.
      drop(e & 0xff);
      *out++ = static_cast<uint8_t>(e >> 16);
      e = lit[bits & litMask];
      if (e & kLiteral) {
        drop(e & 0xff);
        *out++ = static_cast<uint8_t>(e >> 16);
        e = lit[bits & litMask];
        if (e & kLiteral) {
          drop(e & 0xff);
          *out++ = static_cast<uint8_t>(e >> 16);
          continue;
        }
      }
      fill();
    }
    if (e & kLink) {
      drop(e & 0xff);
      e = lit[(e >> 16) + (bits & Mask((e >> 8) & 0xf))];
      if (e & kLiteral) {
        drop(e & 0xff);
        *out++ = static_cast<uint8_t>(e >> 16);
        continue;
      }
    }
    if (e & (kEndOfBlock | kInvalid)) {
      if (e & kInvalid) {
        result = Result::kDamaged;
        break;
      }
      drop(e & 0xff);
      ended = true;
      break;
    }
    // A length (at most 15 + 5 bits) and its distance (at most 15 + 13): 48 of the 56 bits.
    const uint32_t length = (e >> 16) + static_cast<uint32_t>((bits & Mask(e & 0xff)) >> ((e >> 8) & 0xf));
    drop(e & 0xff);
    uint32_t d = dist[bits & distMask];
    if (d & kLink) {
      drop(d & 0xff);
      d = dist[(d >> 16) + (bits & Mask((d >> 8) & 0xf))];
    }
    if (d & kInvalid) {
      result = Result::kDamaged;
      break;
    }
    const uint32_t distance = (d >> 16) + static_cast<uint32_t>((bits & Mask(d & 0xff)) >> ((d >> 8) & 0xf));
    drop(d & 0xff);
    if (distance > static_cast<size_t>(out - c.outBegin)) {
      // Back into the output of earlier calls: the careful copy, through the window.
      c.out = out;
      if (!CopyMatch(c, length, distance)) {
        result = Result::kDamaged;  // the room is there, so the distance is wrong
        out = c.out;
        break;
      }
      out = c.out;
      continue;
    }
    const uint8_t* from = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 8) {
      do {
        Copy8(out, from);
        out += 8;
        from += 8;
      } while (out < end);
    } else if (distance == 1) {
      const uint64_t v = uint64_t{*from} * 0x0101010101010101ull;
      do {
        std::memcpy(out, &v, 8);
        out += 8;
      } while (out < end);
    } else {
      do *out++ = *from++;
      while (out < end);
    }
    out = end;
  }
  c.in = in;
  c.out = out;
  c.bits = bits & Mask(bitCount);
  c.bitCount = bitCount;
  if (ended) {
    m_stage = Stage::kBlockStart;
    return Result::kOutputFull;
  }
  if (result == Result::kDamaged) return result;
  return HuffmanCarefully(c);
}

// Near the end of the input or of the output: one symbol at a time, each taken only when all
// its bits are at hand, so that the call can stop before it.
Inflater::Result Inflater::HuffmanCarefully(Cursor& c) {
  const uint64_t litMask = Mask(kLitRootBits), distMask = Mask(kDistRootBits);
  for (;;) {
    if (c.out == c.outEnd) return Result::kOutputFull;
    c.FillCarefully();
    auto lookUp = [](const uint32_t* table, uint64_t mask, uint64_t bits, unsigned& used) {
      uint32_t e = table[bits & mask];
      used = 0;
      if (e & kLink) {
        used = e & 0xff;
        e = table[(e >> 16) + ((bits >> used) & Mask((e >> 8) & 0xf))];
      }
      return e;
    };
    unsigned usedLit;
    const uint32_t e = lookUp(m_litTable, litMask, c.bits, usedLit);
    const unsigned litBits = usedLit + (e & 0xff);
    if (e & kInvalid) {
      // Only damage if the code's bits are really there; else they are yet to come.
      if (c.bitCount >= usedLit + ((e >> 8) & 0xf)) return Result::kDamaged;
      return c.last ? Result::kTruncated : Result::kNeedInput;
    }
    if (c.bitCount < litBits) return c.last ? Result::kTruncated : Result::kNeedInput;
    if (e & kLiteral) {
      c.Drop(litBits);
      *c.out++ = static_cast<uint8_t>(e >> 16);
      continue;
    }
    if (e & kEndOfBlock) {
      c.Drop(litBits);
      m_stage = Stage::kBlockStart;
      return Result::kOutputFull;
    }
    const uint64_t afterLit = c.bits >> litBits;
    unsigned usedDist;
    const uint32_t d = lookUp(m_distTable, distMask, afterLit, usedDist);
    const unsigned distBits = usedDist + (d & 0xff);
    if (d & kInvalid) {
      // Only damage if those bits are really there; else they are yet to come.
      if (c.bitCount >= litBits + usedDist + ((d >> 8) & 0xf)) return Result::kDamaged;
      return c.last ? Result::kTruncated : Result::kNeedInput;
    }
    if (c.bitCount < litBits + distBits) return c.last ? Result::kTruncated : Result::kNeedInput;
    const uint32_t length = (e >> 16) + static_cast<uint32_t>(((c.bits >> usedLit) & Mask(e & 0xff)) >> ((e >> 8) & 0xf));
    const uint32_t distance =
        (d >> 16) + static_cast<uint32_t>(((afterLit >> usedDist) & Mask(d & 0xff)) >> ((d >> 8) & 0xf));
    c.Drop(litBits + distBits);
    if (!CopyMatch(c, length, distance)) {
      if (c.out == c.outEnd && m_matchLeft != 0) return Result::kOutputFull;
      return Result::kDamaged;
    }
  }
}

}  // namespace zip_internal
