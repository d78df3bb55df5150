/*
 * Checks the incremental Sha256 against known digests, feeding each input whole and then again in
 * pieces of 1, 7, 63 and 65 bytes on the same object, so HexDigest must cover everything fed since
 * the previous HexDigest and then start afresh. IsSha256Hex must accept exactly 64 lowercase hex
 * digits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "digest/sha256.h"

namespace {

struct Sha256Case {
  std::string input;
  const char* digest;
};

// FIPS 180-4's examples, and lengths either side of where the padding needs a second block.
const std::vector<Sha256Case> kCases = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, MatchesReferenceDigestsWhateverThePieces) {
  for (const Sha256Case& c : kCases) {
    Sha256 whole;
    whole.Update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.HexDigest(), c.digest) << c.input.size() << " bytes at once";
    // Pieces of awkward sizes cross block boundaries at every offset; the object is reused.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{63}, size_t{65}}) {
      // With 64 bytes and pieces of 7, updates start at 0, 7, … 63, the last taking min(7, 1) = 1
      // byte; an empty input makes no update, so HexDigest must still give the empty-input digest.
      for (size_t at = 0; at < c.input.size(); at += piece)
        whole.Update(c.input.data() + at, std::min(piece, c.input.size() - at));
      EXPECT_EQ(whole.HexDigest(), c.digest) << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, HexShapeIsExactlySixtyFourLowercaseDigits) {
  EXPECT_TRUE(IsSha256Hex(kCases[0].digest));
  // Rejected: one digit short or over, uppercase, a non-hex letter, punctuation and empty text.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
        std::string(63, 'a') + "g", std::string(62, 'a') + "/.", std::string()})
    EXPECT_FALSE(IsSha256Hex(bad)) << bad;
}

}  // namespace
