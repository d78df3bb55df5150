// The whole-entry path: a deflated entry whose compressed data and output fit a memory budget is
// read in one piece and inflated with libdeflate in one call, a little faster again than the
// stream's own decoder (inflater.h) and twice as fast as zlib's. Larger entries, stored entries (nothing to inflate)
// and everything the whole-entry path does not decode cleanly go through the stream, which also
// gives the exact error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace zip_internal {

// The most memory one entry may take on the whole-entry path, in a 32-bit process as in a 64-bit
// one. Each page of a buffer costs a fault the first time it is touched, and a run touches each
// only once because the buffers are kept from entry to entry; an entry that needs more than
// this is not followed by enough entries of its size to repay that. Touching fresh memory cost
// about 8 us a page here (200 MiB: 51,000 faults, 0.4 s of system time), which is what one
// 200 MiB entry streamed through zlib saves; 32 MiB keeps today's 21 MB application files whole.
// A size sweep on a quiet machine (bench/extract/run) may move the limit.
constexpr uint64_t kWholeEntryBudget = 32u * 1024 * 1024;

// The budget for a process whose pointers are `pointerBytes` wide.
constexpr uint64_t WholeEntryBudget(size_t /*pointerBytes*/ = sizeof(void*)) {
  return kWholeEntryBudget;
}

// The memory the whole-entry path needs for an entry: its compressed data plus the output.
constexpr uint64_t WholeEntryNeed(uint32_t compressedSize, uint32_t size) {
  return uint64_t{compressedSize} + uint64_t{size};
}

// Whether an entry takes the whole-entry path: deflated, and within the budget.
constexpr bool FitsWholeEntryBudget(bool deflated, uint32_t compressedSize, uint32_t size,
                                    uint64_t budget) {
  return deflated && WholeEntryNeed(compressedSize, size) <= budget;
}

// Inflates all of the raw deflate data `in` into `out`, which takes exactly `size` bytes. True
// when they decode cleanly to that size; anything else (damage, short or long data, no memory) is
// for the streaming path to report.
bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size);

// One block of memory for an entry's compressed data (at its end) and its output (at its
// start), made once and kept from entry to entry until Release: memory fresh from the system
// costs a fault per page at its first touch, which for a large entry is more than the whole-entry
// path gains, and a zeroed buffer per entry would cost a pass over it.
class WholeEntryBuffers {
 public:
  // Makes sure that Input(a) and Output(b) with a + b <= need do not overlap. The first call
  // takes at least `reserve` bytes (untouched, they cost nothing), so that later entries up to
  // that size find the block ready. Raises std::bad_alloc.
  void Prepare(uint64_t need, uint64_t reserve) {
    if (need == 0) need = 1;  // a valid pointer for an empty entry too
    if (need <= m_capacity) return;
    const uint64_t size = need > reserve ? need : reserve;
    if (size > SIZE_MAX) throw std::bad_alloc();
    Release();
    m_block.reset(new uint8_t[static_cast<size_t>(size)]);  // left uninitialised on purpose
    m_capacity = static_cast<size_t>(size);
  }
  // After Prepare: n bytes at the block's end, for compressed data.
  uint8_t* Input(size_t n) { return m_block.get() + (m_capacity - n); }
  // After Prepare: n bytes at the block's start, for the output.
  uint8_t* Output(size_t) { return m_block.get(); }
  // The memory held now.
  uint64_t Capacity() const { return m_capacity; }
  void Release() {
    m_block.reset();
    m_capacity = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> m_block;
  size_t m_capacity = 0;
};

}  // namespace zip_internal
