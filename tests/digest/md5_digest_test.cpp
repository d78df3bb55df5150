/*
 * Checks Md5Digest::HexDigest against known digests: the RFC 1321 suite, lengths around the
 * 64-byte block's padding edges, a million bytes and bytes with the high bit set. Each is computed
 * by a fresh object and by one reused across all inputs, so no state may carry over between calls.
 * A null pointer gives empty text whatever the length and disturbs nothing after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/md5_digest.h"

namespace {

struct Vector {
  std::string input;
  const char* digest;
};

TEST(Md5Digest, MatchesReferenceDigests) {
  const std::vector<Vector> vectors = {
      // The test suite of RFC 1321.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding boundaries: the length fits in the last block, just does not, one full block.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
      {std::string("\x00\xff\x80", 3), "4fd64cb80c3f86e1e9d0f559af8b370f"},
  };
  Md5Digest reused;
  for (const Vector& v : vectors) {
    // Only the first 80 bytes are traced, so the million-byte case does not flood a failure
    // message.
    SCOPED_TRACE(v.input.substr(0, 80));
    Md5Digest fresh;
    EXPECT_EQ(fresh.HexDigest(v.input.data(), v.input.size()), v.digest);
    // One object serves digest after digest.
    EXPECT_EQ(reused.HexDigest(v.input.data(), v.input.size()), v.digest);
  }
}

TEST(Md5Digest, AbsentBytesGiveEmptyTextAndDisturbNothing) {
  Md5Digest md5;
  EXPECT_EQ(md5.HexDigest(nullptr, 10), "");
  EXPECT_EQ(md5.HexDigest("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  // The null pointer, not the length, decides: the empty string above has a non-null data() and
  // gets a real digest, while null with zero length gives empty text.
  EXPECT_EQ(md5.HexDigest(nullptr, 0), "");
  EXPECT_EQ(md5.HexDigest("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
