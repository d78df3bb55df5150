// The x86/x64 branch filter of solid archives. Calls and jumps (E8, E9) hold their target
// relative to the next instruction, so the same target gives different bytes at every call
// site; written as an absolute position in the file instead, repeated calls to one function
// become repeated bytes, which the compressor finds. Only operands within +-16 MiB are
// converted, into the same range, so that the reverse step recognises exactly them:
//
//   encode: v in [-2^24, 2^24)  ->  (v + p) wrapped into [-2^24, 2^24),  p = offset + 5
//   decode: the same test on the stored value, then (v - p) wrapped back
//
// Other values stay as they are. After an E8 or E9 whose four operand bytes are in the file,
// the scan goes on after them, converted or not, on both sides alike, so both see the same
// instructions however the data are cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipformat {

// Converts the operands of the E8/E9 instructions in data[0, n) of one file; `offset` is the
// file offset of data[0]. `last`: data end where the file does. Returns how many bytes are
// done: all n when `last`, else up to an instruction whose operand runs past n, which the
// caller hands in again, at the start of the next piece.
size_t BranchEncode(uint8_t* data, size_t n, uint64_t offset, bool last);
size_t BranchDecode(uint8_t* data, size_t n, uint64_t offset, bool last);

}  // namespace zipformat
