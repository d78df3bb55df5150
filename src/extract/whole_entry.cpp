/*
 * Inflates one whole deflate entry using a libdeflate decompressor that is made and freed on each
 * call, and reports failure instead of throwing.
 */
#include "extract/whole_entry.h"

#include <libdeflate.h>

namespace zip_internal {

bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return false;
  size_t used = 0, produced = 0;
  const libdeflate_result result =
      libdeflate_deflate_decompress_ex(decompressor, in, n, out, size, &used, &produced);
  libdeflate_free_decompressor(decompressor);
  // A clean decode that yields fewer bytes than size still fails.
  return result == LIBDEFLATE_SUCCESS && produced == size;
}

}  // namespace zip_internal
