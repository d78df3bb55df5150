// The whole-entry path: an entry whose compressed data and output fit a memory budget is read in
// one piece and inflated with libdeflate in one call, which is more than twice as fast as zlib's
// streaming inflate on the same data. Larger entries, and everything the whole-entry path does not
// decode cleanly, go through zlib's streaming inflate, which also gives the exact error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zip_internal {

// What a 32-bit process can hand out in one piece without risking its fragmented 2 GiB of
// address space, and what a 64-bit one can spare for a launcher's few seconds of work.
constexpr uint64_t kWholeEntryBudget32 = 64u * 1024 * 1024;
constexpr uint64_t kWholeEntryBudget64 = 256u * 1024 * 1024;

// The budget for a process whose pointers are `pointerBytes` wide.
constexpr uint64_t WholeEntryBudget(size_t pointerBytes = sizeof(void*)) {
  return pointerBytes >= 8 ? kWholeEntryBudget64 : kWholeEntryBudget32;
}

// The memory the whole-entry path needs for an entry: its compressed data, plus the output when
// it is deflated (stored data are their own output).
constexpr uint64_t WholeEntryNeed(bool deflated, uint32_t compressedSize, uint32_t size) {
  return uint64_t{compressedSize} + (deflated ? uint64_t{size} : 0);
}

constexpr bool FitsWholeEntryBudget(bool deflated, uint32_t compressedSize, uint32_t size,
                                    uint64_t budget) {
  return WholeEntryNeed(deflated, compressedSize, size) <= budget;
}

// Inflates all of the raw deflate data `in` into `out`, which takes exactly `size` bytes. True
// when they decode cleanly to that size; anything else (damage, short or long data, no memory) is
// for the streaming path to report.
bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size);

// Buffers the whole-entry path keeps from entry to entry, grown as needed and never cleared: a
// fresh zeroed buffer per entry would cost a pass over its memory.
class WholeEntryBuffers {
 public:
  uint8_t* Input(size_t n) { return Grow(m_input, m_inputSize, n); }
  uint8_t* Output(size_t n) { return Grow(m_output, m_outputSize, n); }
  // The memory held now.
  uint64_t Capacity() const { return uint64_t{m_inputSize} + m_outputSize; }
  void Release() {
    m_input.reset();
    m_output.reset();
    m_inputSize = m_outputSize = 0;
  }

 private:
  static uint8_t* Grow(std::unique_ptr<uint8_t[]>& buffer, size_t& size, size_t n) {
    if (n == 0) n = 1;  // a valid pointer for an empty entry too
    if (size < n) {
      buffer.reset();
      size = 0;
      buffer.reset(new uint8_t[n]);  // raises std::bad_alloc; left uninitialised on purpose
      size = n;
    }
    return buffer.get();
  }

  std::unique_ptr<uint8_t[]> m_input, m_output;
  size_t m_inputSize = 0, m_outputSize = 0;
};

}  // namespace zip_internal
