// The x64 address filter of solid archives. A 64-bit program keeps the absolute addresses of its
// own code and data as eight-byte values counted from the image base it was linked at: pointers
// in its data and, many more, the addresses in its debugging information. Two builds of one
// library linked at different bases then differ in every such value, and the compressor finds
// only short matches between files that are otherwise alike. The filter writes each address as
// the same value whatever the base: its offset r in the image, in the home form
//
//   high half kAddressHomeHigh, low half 0x80 | (r & 0x7F) | (r >> 7) << 8
//
// and a home-form value found in the data as the address it stands for, so that no two values
// meet. The step is its own inverse. The scan looks at the eight bytes at each position; after
// one it converts it goes on after them, and decoding runs the same scan.
//
// Why the decoder stops where the encoder did: it sees the same bytes at each position but for
// those that a later conversion, within the next seven bytes, changed. Where the encoder wrote
// a home form the new bytes cannot make a value at an earlier position look like an address or
// a home form: that needs a high half equal to the base's or the home's, and the new low half
// starts with a byte of 0x80 or more, which neither has (AddressFilterUsable), while the home's
// first byte is none of the other bytes of either. Writing an address back from a home form found
// in the data has no such guarantee, so the packer filters no file that holds the home's high
// half anywhere (AddressHomeIn).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipformat {

constexpr uint32_t kAddressHomeHigh = 0x171E0F6B;  // bytes that text and tables hardly hold

struct AddressImage {
  uint64_t base = 0;
  uint32_t size = 0;
};

// Whether the filter can be used (and undone) for an image at this base of this size.
bool AddressFilterUsable(const AddressImage& image);

// Whether data[0, n) holds the home's high half at any position.
bool AddressHomeIn(const uint8_t* data, size_t n);

// Converts the addresses in data[0, n); the same call encodes and decodes. `last`: the data end
// where the stretch does. Returns how many bytes are done: all n when `last`, else up to a
// position whose eight bytes run past n, which the caller hands in again, at the start of the
// next piece. The image must be one AddressFilterUsable accepts.
size_t AddressConvert(uint8_t* data, size_t n, const AddressImage& image, bool last);

}  // namespace zipformat
