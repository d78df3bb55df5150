// A raw Deflate decoder that streams into the caller's buffers at the speed of a whole-buffer one.
//
// zlib's inflate can stop at any bit, which costs it a state machine on every symbol and a copy
// of all its output into its window. This decoder stops only between symbols and asks for its
// input in pieces that hold a block's header (kLookahead bytes, except for the last piece), so
// its hot loop can work as decoders of whole buffers do:
//   - a 64-bit bit buffer topped up without a branch, eight bytes at a time;
//   - look-up tables whose one entry gives a literal, the end of the block, or a length or
//     distance base with the count of its extra bits (longer codes go through a second table);
//   - matches copied eight bytes at a time, which may write a few bytes past the match's end,
//     so the hot loop runs only while the output has room for the longest match and more.
// Matches reach back into the output of earlier calls through a copy of the last 32 KiB made,
// taken at the end of each call; a match that does not fit the output is finished by the next
// call. Between calls the state is the block's tables, an unfinished match or stored run, and
// at most seven bits of input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_internal {

class Inflater {
 public:
  enum class Result {
    kOutputFull,  // the output has no room left
    kNeedInput,   // the input given is used up as far as it can be: give more
    kEnd,         // the last block ended
    kDamaged,     // the data are not Deflate data
    kTruncated,   // the last input ended before the last block did
  };

  // The input a call wants at hand unless it is the last: it holds any block's header.
  static constexpr size_t kLookahead = 1024;
  static constexpr size_t kWindowSize = 32768;

  Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes from `in` (inSize bytes) into `out` (outSize bytes of room), moving both on past
  // what was used and made. `last`: no input follows these bytes. Returns kNeedInput only when
  // fewer than kLookahead bytes of input are left (and not `last`); the caller then gives the
  // unused bytes again, followed by more. After kEnd, kDamaged or kTruncated, every later call
  // gives the same result and makes nothing.
  Result Inflate(const uint8_t*& in, size_t& inSize, uint8_t*& out, size_t& outSize, bool last);

 private:
  enum class Stage { kBlockStart, kStored, kHuffman, kEnded, kFailed, kCut };

  // The hot loop and the careful one of a Huffman block; the block's header, stored blocks.
  struct Cursor;
  Result Huffman(Cursor& c);
  Result HuffmanCarefully(Cursor& c);
  Result BlockStart(Cursor& c);
  Result Stored(Cursor& c);
  Result ReadDynamicTables(Cursor& c);
  void UseFixedTables();
  // Copies a match's bytes reaching back before this call's output from the window.
  bool CopyMatch(Cursor& c, uint32_t length, uint32_t distance);
  void KeepWindow(const uint8_t* begin, size_t made);

  static constexpr int kLitRootBits = 11;
  static constexpr int kDistRootBits = 8;
  // A root table plus at most one second-level table per symbol, each of 2^(15 - root) entries.
  static constexpr size_t kLitTableSize = (1u << kLitRootBits) + 288 * (1u << (15 - kLitRootBits));
  static constexpr size_t kDistTableSize = (1u << kDistRootBits) + 32 * (1u << (15 - kDistRootBits));

  Stage m_stage = Stage::kBlockStart;
  bool m_lastBlock = false;
  bool m_fixedLoaded = false;  // the tables hold the fixed code
  uint64_t m_bits = 0;         // at most seven bits between calls
  unsigned m_bitCount = 0;
  uint32_t m_storedLeft = 0;
  uint32_t m_matchLeft = 0;  // an unfinished match's bytes still to copy
  uint32_t m_matchDistance = 0;
  size_t m_windowFill = 0;
  uint8_t m_window[kWindowSize];
  uint32_t m_litTable[kLitTableSize];
  uint32_t m_distTable[kDistTableSize];
};

}  // namespace zip_internal
