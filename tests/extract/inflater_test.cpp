// The streaming Deflate decoder against zlib: the same bytes for every kind of block zlib makes,
// however the input and the output are cut; the same verdict on damaged and cut data.
#include "extract/inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using zip_internal::Inflater;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Deflate(const Bytes& data, int level, int strategy) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<uint8_t*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

enum class Verdict { kEnd, kDamaged, kTruncated };

struct Decoded {
  Verdict verdict;
  Bytes data;
};

// Feeds `stream` as a reader of the archive does: pieces of input that hold the decoder's
// lookahead (the unused rest of the last piece first), and output pieces of random sizes.
Decoded Inflate(const Bytes& stream, std::mt19937& random, size_t maxIn, size_t maxOut) {
  Inflater inflater;
  Decoded d{Verdict::kEnd, {}};
  size_t at = 0;          // the first input byte not yet used
  size_t pieceEnd = 0;    // the end of the input given
  Bytes out;
  for (int calls = 0; calls < 10'000'000; ++calls) {
    if (pieceEnd - at < Inflater::kLookahead) {
      const size_t more = Inflater::kLookahead + random() % maxIn;
      pieceEnd = std::min(stream.size(), at + more);
    }
    const bool last = pieceEnd == stream.size();
    out.resize(1 + random() % maxOut);
    const uint8_t* in = stream.data() + at;
    size_t inSize = pieceEnd - at;
    uint8_t* o = out.data();
    size_t room = out.size();
    const Inflater::Result r = inflater.Inflate(in, inSize, o, room, last);
    d.data.insert(d.data.end(), out.data(), o);
    at = static_cast<size_t>(in - stream.data());
    EXPECT_EQ(at + inSize, pieceEnd);
    switch (r) {
      case Inflater::Result::kEnd:
        d.verdict = Verdict::kEnd;
        return d;
      case Inflater::Result::kDamaged:
        d.verdict = Verdict::kDamaged;
        return d;
      case Inflater::Result::kTruncated:
        d.verdict = Verdict::kTruncated;
        return d;
      case Inflater::Result::kNeedInput:
        EXPECT_FALSE(last);
        EXPECT_LT(inSize, Inflater::kLookahead);
        break;
      case Inflater::Result::kOutputFull:
        EXPECT_EQ(room, 0u);
        break;
    }
  }
  ADD_FAILURE() << "the decoder made no progress";
  return d;
}

// zlib's verdict on the same stream, given whole.
Decoded ZlibInflate(const Bytes& stream) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  Decoded d{Verdict::kEnd, {}};
  zs.next_in = const_cast<uint8_t*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  uint8_t buffer[65536];
  for (;;) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    const int r = inflate(&zs, Z_NO_FLUSH);
    d.data.insert(d.data.end(), buffer, zs.next_out);
    if (r == Z_STREAM_END) break;
    if (r == Z_DATA_ERROR) {
      d.verdict = Verdict::kDamaged;
      break;
    }
    if (r == Z_BUF_ERROR || (r == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
      d.verdict = Verdict::kTruncated;
      break;
    }
    EXPECT_EQ(r, Z_OK);
  }
  inflateEnd(&zs);
  return d;
}

Bytes Shape(const std::string& name, size_t size, std::mt19937& random) {
  Bytes b(size);
  if (name == "random") {
    for (auto& x : b) x = static_cast<uint8_t>(random());
  } else if (name == "run") {
    std::fill(b.begin(), b.end(), 'a');
  } else if (name == "short periods") {
    // Periods of 2 to 7: the copies that overlap within a word.
    for (size_t i = 0; i < size;) {
      const size_t period = 2 + random() % 6, n = std::min(size - i, size_t{20} + random() % 300);
      for (size_t k = 0; k < n; ++k) b[i + k] = static_cast<uint8_t>('a' + (k % period));
      i += n;
    }
  } else if (name == "text") {
    const char* words[] = {"launcher ", "package ", "extract ", "folder ", "the ", "of ", "\n", "zip "};
    for (size_t i = 0; i < size; ++i) {
      const char* w = words[random() % 8];
      while (*w && i < size) b[i++] = static_cast<uint8_t>(*w++);
    }
  } else {  // "far": repeats from 20 to 32768 bytes back, so across the caller's pieces
    for (size_t i = 0; i < size; ++i)
      b[i] = i > 40000 && random() % 4 != 0 ? b[i - 20 - random() % 32748] : static_cast<uint8_t>(random() % 16);
  }
  return b;
}

TEST(Inflater, GivesZlibsBytesForEveryKindOfBlockHoweverTheBuffersAreCut) {
  std::mt19937 random(7);
  struct Compression {
    int level, strategy;
  };
  const Compression compressions[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY},
                                      {6, Z_DEFAULT_STRATEGY}, {9, Z_FILTERED},
                                      {6, Z_FIXED},            {6, Z_HUFFMAN_ONLY},
                                      {6, Z_RLE}};
  const struct {
    size_t in, out;
  } cuts[] = {{1 << 20, 1 << 20}, {1, 1}, {3000, 300}, {70000, 70000}};
  for (const char* shape : {"random", "run", "short periods", "text", "far"}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{200000}}) {
      const Bytes data = Shape(shape, size, random);
      for (const Compression& c : compressions) {
        const Bytes stream = Deflate(data, c.level, c.strategy);
        for (const auto& cut : cuts) {
          SCOPED_TRACE(std::string(shape) + " size " + std::to_string(size) + " level " +
                       std::to_string(c.level) + " strategy " + std::to_string(c.strategy) +
                       " in " + std::to_string(cut.in) + " out " + std::to_string(cut.out));
          const Decoded d = Inflate(stream, random, cut.in, cut.out);
          ASSERT_EQ(d.verdict, Verdict::kEnd);
          ASSERT_TRUE(d.data == data);
        }
      }
    }
  }
}

// One-line streams, each with the fault it holds.
TEST(Inflater, RefusesWhatZlibRefuses) {
  const struct {
    const char* what;
    Bytes stream;
    Verdict verdict;
  } cases[] = {
      {"block type 3", {0x07, 0x00}, Verdict::kDamaged},
      {"stored length and its check disagree", {0x01, 0x05, 0x00, 0xfa, 0xfe, 'a'}, Verdict::kDamaged},
      {"stored block cut short", {0x01, 0x05, 0x00, 0xfa, 0xff, 'a', 'b'}, Verdict::kTruncated},
      {"empty input", {}, Verdict::kTruncated},
      {"fixed block, distance before the start", {0x03, 0x02, 0x00}, Verdict::kDamaged},
      {"fixed block without its end", {0x4b, 0x04}, Verdict::kTruncated},
      {"fixed length code 286", {0x1b, 0x03, 0x00}, Verdict::kDamaged},
      {"dynamic block, too many length codes (HLIT 30)", {0xf5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Verdict::kDamaged},
      {"dynamic block, code-length code over-subscribed", {0x05, 0xe0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x00, 0x00, 0x00}, Verdict::kDamaged},
      {"dynamic block, header cut", {0x05}, Verdict::kTruncated},
      {"dynamic block, a first length repeated, cut before its count", {0x04, 0x18, 0x04, 0x25},
       Verdict::kTruncated},
      {"dynamic block, a first length repeated", {0x04, 0x18, 0x04, 0x25, 0x00}, Verdict::kDamaged},
  };
  std::mt19937 random(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ZlibInflate(c.stream).verdict, c.verdict) << "the case is not what it says";
    EXPECT_EQ(Inflate(c.stream, random, 1 << 20, 1 << 20).verdict, c.verdict);
  }
}

// zlib as the control: for streams with bytes flipped, cut or cut and flipped, both decoders
// give the same bytes up to the same verdict.
TEST(Inflater, AgreesWithZlibOnDamagedStreams) {
  std::mt19937 random(11);
  const Bytes text = Shape("text", 40000, random), far = Shape("far", 60000, random);
  const Bytes sources[] = {Deflate(text, 6, Z_DEFAULT_STRATEGY), Deflate(far, 9, Z_DEFAULT_STRATEGY),
                           Deflate(text, 6, Z_FIXED), Deflate(Shape("short periods", 5000, random), 1, Z_RLE)};
  int seen[3] = {};
  for (const Bytes& source : sources) {
    for (int round = 0; round < 400; ++round) {
      Bytes s = source;
      if (round % 3 != 1) {
        const int flips = 1 + round % 4;
        for (int k = 0; k < flips; ++k) s[random() % s.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      if (round % 3 != 0) s.resize(random() % s.size());
      const Decoded control = ZlibInflate(s);
      const Decoded ours = Inflate(s, random, 1 + random() % 5000, 1 + random() % 100000);
      ASSERT_EQ(ours.verdict, control.verdict) << "round " << round;
      ++seen[static_cast<int>(control.verdict)];
      if (control.verdict == Verdict::kEnd) {
        ASSERT_TRUE(ours.data == control.data) << "round " << round;
      } else {
        // Up to the fault the bytes are the same; zlib may have made a few more before it.
        ASSERT_LE(ours.data.size(), control.data.size() + 258) << "round " << round;
        const size_t common = std::min(ours.data.size(), control.data.size());
        ASSERT_TRUE(std::equal(ours.data.begin(), ours.data.begin() + common, control.data.begin()))
            << "round " << round;
      }
    }
  }
  // The rounds reach every verdict, or they prove less than they seem to.
  for (int n : seen) EXPECT_GT(n, 0);
}

}  // namespace
