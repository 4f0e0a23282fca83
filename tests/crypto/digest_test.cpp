#include "crypto/digest.h"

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

}  // namespace
