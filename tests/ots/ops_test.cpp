// The operations a proof replays, one table row per behaviour.
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "ots/ots.h"
#include "platform/encoding.h"

namespace {

struct OpCase {
  std::uint8_t tag;
  std::string arg;
  std::string msg;
  std::string want;  // lowercase hex of the result
};

TEST(Op, Apply) {
  const OpCase cases[] = {
      // SHA-256 of the empty message.
      {0x08, "", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {0x08, "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {0x02, "", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0x02, "", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {0x03, "", "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {0x03, "", "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      // Keccak-256, not SHA3-256 (which gives 3a985da7... for "abc").
      {0x67, "", "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {0x67, "", "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      // Append and prepend join without a separator.
      {0xf0, "cd", "ab", "61626364"},
      {0xf1, "cd", "ab", "63646162"},
      {0xf0, "", "ab", "6162"},
      {0xf1, "xy", "", "7879"},
      {0xf2, "", "abc", "636261"},
      {0xf2, "", "a", "61"},
      {0xf2, "", "", ""},
      // Hexlify: lowercase text of the bytes, as bytes ("00ff").
      {0xf3, "", std::string("\x00\xff", 2), "30306666"},
      {0xf3, "", "\xab\x9c", "61623963"},
      {0xf3, "", "", ""},
  };
  for (const OpCase& c : cases) {
    ots::Op op{c.tag, c.arg};
    platform::Result<std::string> got = op.apply(c.msg);
    ASSERT_TRUE(got) << int{c.tag} << ": " << got.error().message();
    EXPECT_EQ(platform::HexEncode(*got), c.want) << "tag " << int{c.tag} << " msg " << c.msg;
  }
}

TEST(Op, UnknownTags) {
  for (int tag : {0x00, 0x01, 0x04, 0x05, 0x09, 0x66, 0x68, 0xef, 0xf4, 0xff}) {
    ots::Op op{static_cast<std::uint8_t>(tag), ""};
    platform::Result<std::string> got = op.apply("abc");
    ASSERT_FALSE(got) << tag;
    EXPECT_EQ(got.error().message(), fmt::format("ots: malformed proof: operation 0x{:02x}", tag));
    EXPECT_TRUE(got.error().Is(ots::kMalformedProof));
  }
}

// Digests hash the whole message whatever its length (here past one
// SHA-256 block and one Keccak block).
TEST(Op, LongMessages) {
  std::string msg(1000, 'a');
  EXPECT_EQ(platform::HexEncode(*ots::Op{0x08, ""}.apply(msg)),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
  EXPECT_EQ(platform::HexEncode(*ots::Op{0x02, ""}.apply(msg)), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

}  // namespace
