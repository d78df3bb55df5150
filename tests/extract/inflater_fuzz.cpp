// The streaming Deflate decoder against zlib on any input: both end, or both refuse, and the
// bytes made agree; the input and output are cut where the input's first bytes say.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extract/inflater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes set the cuts: data[0] = 3 gives input pieces of kLookahead + 48 bytes, and
  // data[1] = 2 gives 195 bytes of output room per call.
  const size_t inCut = zip_internal::Inflater::kLookahead + data[0] * 16u;
  const size_t outCut = 1 + data[1] * 97u;
  data += 2;
  size -= 2;

  std::vector<uint8_t> control;
  int controlResult;
  {
    z_stream zs{};
    // A negative window size makes zlib read raw Deflate with no header, as the decoder under test
    // does.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return 0;
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(size);
    uint8_t buffer[16384];
    do {
      zs.next_out = buffer;
      zs.avail_out = sizeof buffer;
      controlResult = inflate(&zs, Z_NO_FLUSH);
      control.insert(control.end(), buffer, zs.next_out);
    } while (controlResult == Z_OK && control.size() < (1u << 24));
    inflateEnd(&zs);
    if (controlResult == Z_OK) return 0;  // more than the bound: not compared
  }

  static zip_internal::Inflater* inflater = nullptr;
  delete inflater;
  inflater = new zip_internal::Inflater;
  std::vector<uint8_t> ours, out(outCut);
  size_t at = 0, pieceEnd = 0;
  using Result = zip_internal::Inflater::Result;
  Result result;
  for (;;) {
    // A new piece is given only when fewer than kLookahead unused bytes remain; it runs inCut
    // bytes from the first unused byte, never past the input's end.
    if (pieceEnd - at < zip_internal::Inflater::kLookahead) pieceEnd = std::min(size, at + inCut);
    const uint8_t* in = data + at;
    size_t inSize = pieceEnd - at;
    uint8_t* o = out.data();
    size_t room = out.size();
    result = inflater->Inflate(in, inSize, o, room, pieceEnd == size);
    ours.insert(ours.end(), out.data(), o);
    // Inflate moves in past the bytes it used, so at follows the first unused byte.
    at = static_cast<size_t>(in - data);
    // A full output or a need for input means call again; any other result ends the loop.
    if (result != Result::kOutputFull && result != Result::kNeedInput) break;
  }
  const bool ended = result == Result::kEnd;
  if (ended != (controlResult == Z_STREAM_END)) abort();
  if (ended && ours != control) abort();
  // On refusal, a cut stream must match zlib's Z_BUF_ERROR, and both outputs must agree as far as
  // the shorter goes.
  if (!ended) {
    const bool cut = result == Result::kTruncated;
    if (cut != (controlResult == Z_BUF_ERROR)) abort();
    const size_t common = std::min(ours.size(), control.size());
    if (!std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(common), control.begin())) abort();
  }
  return 0;
}
