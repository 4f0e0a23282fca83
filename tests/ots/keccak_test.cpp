// Keccak-256 against the Keccak team's known answers, and against SHA3-256's
// answers as a negative control (the padding byte is what differs).
#include "ots/keccak.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "support/vectors.h"

namespace {

struct Kat {
  std::string msg;
  std::string md;  // lowercase hex
  int line = 0;
};

// Reads the "Len = / Msg = / MD =" blocks of a KAT file. Len 0 is written
// with "Msg = 00" but means the empty message.
std::vector<Kat> readKats(const std::string& name) {
  std::istringstream in(support::ReadVector("keccak-256-kat/" + name));
  std::vector<Kat> out;
  std::string line;
  long bits = -1;
  std::string msg;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Len = ", 0) == 0) {
      bits = std::stol(line.substr(6));
    } else if (line.rfind("Msg = ", 0) == 0) {
      std::optional<std::string> m = platform::HexDecode(line.substr(6));
      EXPECT_TRUE(m) << name << ":" << n;
      msg = bits == 0 ? "" : m.value_or("");
      EXPECT_EQ(msg.size() * 8, static_cast<std::size_t>(bits)) << name << ":" << n;
    } else if (line.rfind("MD = ", 0) == 0) {
      std::optional<std::string> md = platform::HexDecode(line.substr(5));
      EXPECT_TRUE(md) << name << ":" << n;
      out.push_back({msg, platform::HexEncode(md.value_or("")), n});
    }
  }
  return out;
}

// The short file covers every length from 0 to 255 bytes, so both sides of
// the 136-byte block edge (padding bytes 0x01 and 0x80 in one byte, or the
// padding alone in a block of its own); the long file covers multi-block input.
TEST(Keccak256, KnownAnswers) {
  for (const char* file : {"ShortMsgKAT_256.txt", "LongMsgKAT_256.txt"}) {
    std::vector<Kat> kats = readKats(file);
    ASSERT_GT(kats.size(), 60u) << file;
    for (const Kat& k : kats) EXPECT_EQ(platform::HexEncode(ots::Keccak256(k.msg)), k.md) << file << ":" << k.line;
  }
}

TEST(Keccak256, IsNotSha3) {
  std::vector<Kat> kats = readKats("ShortMsgKAT_SHA3-256.txt");
  ASSERT_EQ(kats.size(), 256u);
  for (const Kat& k : kats) EXPECT_NE(platform::HexEncode(ots::Keccak256(k.msg)), k.md) << k.line;
}

// One gibibyte: run by hand with --gtest_also_run_disabled_tests.
TEST(Keccak256, DISABLED_ExtremelyLong) {
  std::string text = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno";
  std::string msg;
  msg.reserve(text.size() * 16777216);
  for (int i = 0; i < 16777216; ++i) msg += text;
  EXPECT_EQ(platform::HexEncode(ots::Keccak256(msg)),
            "5f313c39963dcf792b5470d4ade9f3a356a3e4021748690a958372e2b06f82a4");
}

}  // namespace
