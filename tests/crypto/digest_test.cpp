#include "crypto/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Sha256Hex, IsLowercaseSha256) {
  EXPECT_EQ(crypto::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Stream, MatchesOneShot) {
  crypto::Sha256Stream stream;
  stream.Update("a");
  stream.Update("bc");
  EXPECT_EQ(stream.Final(), crypto::Sha256("abc"));
}

// One-shot hashing against the streamed digest around the block edges, where
// padding spills into a second block.
TEST(Sha256, OneShotMatchesStreamAcrossBlockEdges) {
  for (std::size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 200, 1000}) {
    const std::string bytes(n, static_cast<char>('a' + n % 26));
    crypto::Sha256Stream stream;
    stream.Update(bytes);
    EXPECT_EQ(crypto::Sha256(bytes), stream.Final()) << n;
  }
}

}  // namespace
