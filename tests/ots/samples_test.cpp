// The public sample proofs: each parses, or is refused, as recorded in the
// vectors' README, with its attestations in walk order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "ots/ots.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "support/vectors.h"

namespace {

// One expected attestation. The loop in Accepted compares kind, height and uri for every entry, so
// a field that does not apply to a kind must hold the parser's default: a pending entry expects
// height 0, a Bitcoin one expects an empty uri. The tag is compared for unknown kinds alone.
struct Att {
  ots::Kind kind;
  std::int64_t height;  // Bitcoin
  std::string uri;      // pending
  std::string tag;      // hex, unknown kinds
  std::string msg;      // hex; empty when the sample's README does not give it
};

// One accepted proof and what parsing it must yield. The digest and stamped columns are
// independent checks, and each is skipped when empty: two-calendars has only the stamped file to
// compare with, gdp2q25-2nd has only the digest. A new row needs at least one of them, or its
// digest goes unchecked.
struct Sample {
  std::string path;
  std::string stamped;  // the stamped file, whose SHA-256 must be the digest ("" if absent)
  std::string digest;   // hex
  std::vector<Att> atts;
  std::int64_t height;
  bool found;
};

const std::string kAlice = "https://alice.btc.calendar.opentimestamps.org";
const std::string kBob = "https://bob.btc.calendar.opentimestamps.org";

// Leaving msg out means the message is not compared, not that it is expected to be empty.
Att btc(std::int64_t h, std::string msg = "") { return {ots::Kind::kBitcoin, h, "", "", std::move(msg)}; }
Att pend(std::string uri) { return {ots::Kind::kPending, 0, std::move(uri), "", ""}; }
// The 0 and the empty uri are expectations too: an attestation of unknown kind must come back with
// no height and no URI.
Att unknown(std::string tag, std::string msg = "") {
  return {ots::Kind::kUnknown, 0, "", std::move(tag), std::move(msg)};
}

// Takes a path relative to the opentimestamps vectors and returns the parser's result unjudged, so
// that Accepted and Refused can share it.
platform::Result<ots::File> parseFile(const std::string& path) {
  return ots::Parse(support::ReadVector("opentimestamps/" + path));
}

// Each row lists its attestations in the order the parser's walk meets them, so reordering a list
// breaks the row. In different-blockchains the Bitcoin attestation comes fourth, after two pending
// ones and an unknown one, and BitcoinHeight must still find 455605.
TEST(Samples, Accepted) {
  const Sample samples[] = {
      {"examples/hello-world.txt.ots",
       "examples/hello-world.txt",
       "03ba204e50d126e4674c005e04d82e84c21366780af1f43bd54a37816b6ab340",
       // The Merkle root of block 358391, as its header stores it.
       {btc(358391, "007ee445d23ad061af4a36b809501fab1ac4f2d7e7a739817dd0cbb7ec661b8a")},
       358391,
       true},
      {"examples/bad-stamp.txt.ots",
       "examples/bad-stamp.txt",
       "7e3717bbe020f53cdc6c40154a1a8e55bddc13a28c8bb3c82e9ee64b81b44872",
       {btc(358391, "921f81b9147c9aebe712d7805d810cf0f762479967e4c26008178277b89db41b")},
       358391,
       true},
      {"examples/empty.ots",
       "examples/empty",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       {btc(129405)},
       129405,
       true},
      {"examples/different-blockchains.txt.ots",
       "examples/different-blockchains.txt",
       "62c8b090faa21ee5f2e75399d4909e1e27a00ade7dca8f219c6fd34f54de3494",
       {pend("https://eth.ots.eternitywall.com"),
        // Reached through operation 0x67: only a correct Keccak-256 gives this.
        unknown("30fe8087b5c7ead7", "c0907de6db38ed58276318a7552fb679df28102976c499612a168b5d1e307bac"),
        pend("https://ots.eternitywall.it"), btc(455605)},
       455605,
       true},
      {"examples/gdp2q25-2nd.pdf.ots",
       "",
       "c70972a12908b73c2407d9cc6842ba2a02203a690f3090cd29f30c45f0cfd93d",
       {btc(912095)},
       912095,
       true},
      {"examples-js/osdsp.txt.ots",
       "examples-js/osdsp.txt",
       "397a00836979837319bdd350aa93bcc2798e94e08ab00f32f355e5ebe7837c2b",
       {pend(kBob), pend(kAlice), pend("https://btc.calendar.catallaxy.com"),
        btc(523364, "39780753a0e7785eea0fabafa8fbef1ef2539d26f6cbf3beac738a1de0e74f3c"),
        pend("https://finney.calendar.eternitywall.com")},
       523364,
       true},
      {"examples/incomplete.txt.ots",
       "examples/incomplete.txt",
       "05c4f616a8e5310d19d938cfd769864d7f4ccdc2ca8b479b10af83564b097af9",
       {pend(kAlice)},
       0,
       false},
      {"examples/two-calendars.txt.ots", "examples/two-calendars.txt", "", {pend(kAlice), pend(kBob)}, 0, false},
      {"examples/merkle1.txt.ots", "examples/merkle1.txt", "", {pend(kAlice), pend(kBob)}, 0, false},
      {"examples/merkle2.txt.ots", "examples/merkle2.txt", "", {pend(kAlice), pend(kBob)}, 0, false},
      {"examples/merkle3.txt.ots", "examples/merkle3.txt", "", {pend(kAlice), pend(kBob)}, 0, false},
      {"examples/unknown-notary.txt.ots",
       "examples/unknown-notary.txt",
       "dcc21d1d1f42a436a2a07fc915dec04db41b83c898845948c3d664b6660f4f91",
       {unknown("0102030405060708")},
       0,
       false},
      {"examples/known-and-unknown-notary.txt.ots",
       "examples/known-and-unknown-notary.txt",
       "d288b2ee212b01e3e5f6d333df3a4d53f292cc3f07b09013c0b40c8e7dcb9c03",
       {pend(kBob), unknown("0102030405060708")},
       0,
       false},
      // Its messages reach 4112 bytes, well inside the reader's bounds.
      {"examples/invalid/exceeds-max-msg-length.ots",
       "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       {pend(kAlice)},
       0,
       false},
  };
  for (const Sample& s : samples) {
    platform::Result<ots::File> f = parseFile(s.path);
    // Has to be an ASSERT: the lines below dereference f, which holds no file after a failure.
    ASSERT_TRUE(f) << s.path << ": " << f.error().message();
    std::string digest = platform::HexEncode(f->Digest);
    if (!s.digest.empty()) {
      EXPECT_EQ(digest, s.digest) << s.path;
    }
    if (!s.stamped.empty()) {
      // Hashes the stamped file afresh, which ties the proof to its real content and not just to
      // the hex written in the row.
      EXPECT_EQ(digest, crypto::Sha256Hex(support::ReadVector("opentimestamps/" + s.stamped))) << s.path;
    }
    std::vector<ots::Attestation> list = f->Attestations();
    // The sizes must agree before the loop starts, since it indexes s.atts by positions taken from
    // list.
    ASSERT_EQ(list.size(), s.atts.size()) << s.path;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Att& w = s.atts[i];
      EXPECT_EQ(list[i].Kind, w.kind) << s.path << " #" << i;
      EXPECT_EQ(list[i].Height, w.height) << s.path << " #" << i;
      EXPECT_EQ(list[i].URI, w.uri) << s.path << " #" << i;
      if (w.kind == ots::Kind::kUnknown) {
        EXPECT_EQ(platform::HexEncode(list[i].Tag), w.tag) << s.path << " #" << i;
      }
      // Where the message is known, this checks the whole chain of operations from the file digest
      // down to the attestation: one wrong hash step on that path changes the value.
      if (!w.msg.empty()) {
        EXPECT_EQ(platform::HexEncode(list[i].Msg), w.msg) << s.path << " #" << i;
      }
    }
    // The flag tells a proof without a Bitcoin attestation from one that has a height. The rows
    // holding only pending or unknown attestations expect 0 and false.
    auto [height, found] = f->BitcoinHeight();
    EXPECT_EQ(height, s.height) << s.path;
    EXPECT_EQ(found, s.found) << s.path;
  }
}

// Pins the full message as well as the error class. Four of the five rows share one message,
// because a file digest of any type but SHA-256 is turned down in the same way.
TEST(Samples, Refused) {
  const std::pair<std::string, std::string> refused[] = {
      {"examples/invalid/bad-major-version.ots", "ots: malformed proof: unsupported version"},
      {"examples/invalid/invalid-file-digest-type.ots", "ots: malformed proof: the file must name a SHA-256 digest"},
      {"examples/bitcoin.pdf.ots", "ots: malformed proof: the file must name a SHA-256 digest"},
      {"examples/sha1/a-or-b.ots", "ots: malformed proof: the file must name a SHA-256 digest"},
      {"examples-js/ripemd160/ripemd160-file-hash.ots", "ots: malformed proof: the file must name a SHA-256 digest"},
  };
  for (const auto& [path, message] : refused) {
    platform::Result<ots::File> f = parseFile(path);
    ASSERT_FALSE(f) << path;
    EXPECT_EQ(f.error().message(), message) << path;
    // The class is checked apart from the text, so code that tests for kMalformedProof works
    // whatever detail the message carries.
    EXPECT_TRUE(f.error().Is(ots::kMalformedProof)) << path;
  }
}

// Cutting a real proof anywhere short of its end, or adding a byte, is a
// malformed-proof error, never a crash or a partial tree.
TEST(Samples, TruncatedAndExtended) {
  // This sample has several branches and three kinds of attestation, so the cuts fall inside many
  // different parts of the format.
  const std::string bytes = support::ReadVector("opentimestamps/examples/different-blockchains.txt.ots");
  // With an empty vector the loop below would run zero times and prove nothing.
  ASSERT_FALSE(bytes.empty());
  // Runs from the empty prefix, n = 0, to one byte short of the whole. The full length is left out
  // because Accepted shows that it parses.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    platform::Result<ots::File> f = ots::Parse(std::string_view(bytes).substr(0, n));
    ASSERT_FALSE(f) << n;
    EXPECT_TRUE(f.error().Is(ots::kMalformedProof)) << n;
  }
  // Appending the character makes the string one byte longer, and that length is kept when it is
  // passed on, so the parser sees a real extra zero byte after a complete proof.
  platform::Result<ots::File> f = ots::Parse(bytes + '\0');
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "ots: malformed proof: trailing data");
}

}  // namespace
