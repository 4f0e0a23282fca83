// The reader on hand-made files: every refusal with its exact message, and
// the shapes of tree it accepts.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "ots/ots.h"
#include "platform/encoding.h"
#include "support/forge_ots.h"

namespace {

using namespace ots_test;

// Joins n copies of s; zero or fewer gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A chain of `n` operations with `tag`, ending in a Bitcoin attestation.
std::string chain(std::uint8_t tag, int n) { return repeat(op(tag), n) + bitcoin(1); }

// A root reaching a 1 MiB message through 15 hexlifies of the 32-byte digest.
std::string toOneMiB() { return repeat(op(0xf3), 15); }

// One file the reader must refuse. The name only labels a failing row, while want is compared in
// full.
struct Refusal {
  const char* name;
  std::string data;
  std::string want;  // the words after "ots: malformed proof: "
};

// Each row breaks one rule, and many sit one step past a bound that the Limits test accepts, so a
// changed bound shows up in both tables. In these files an operation is followed by its child
// node, and kMore stands before every item of a node except the last.
TEST(Parse, Refusals) {
  const std::string magic(ots::kMagic);
  std::string badMagic = magic;
  // The length stays right and one byte differs, so the check has to compare the contents.
  badMagic[1] = 'o';
  // Sizes in the last rows follow from the 32-byte digest: each hexlify doubles it, so 15 give 32
  // * 2^15 = 1048576 bytes, one more gives 2097152, and appending "z" gives 1048577. The work
  // budget is 32 MiB for the whole file. Forty hashes produce just 1280 bytes, so hashes must be
  // charged for their input, and 41 attestations on a 1 MiB message pass the budget with no
  // further operation, so attestations are charged too.
  const Refusal cases[] = {
      {"empty file", "", "not an OpenTimestamps file"},
      {"30 bytes of magic", magic.substr(0, 30), "not an OpenTimestamps file"},
      {"magic differs", badMagic + "\x01\x08" + kDigest + bitcoin(1), "not an OpenTimestamps file"},
      {"no version", magic, "unsupported version"},
      {"version 2", magic + "\x02\x08" + kDigest + bitcoin(1), "unsupported version"},
      {"version 0", magic + std::string(1, '\0') + "\x08" + kDigest + bitcoin(1), "unsupported version"},
      {"version cut short", magic + "\x81", "unsupported version"},
      {"version of ten bytes",
       magic + "\x81\x80\x80\x80\x80\x80\x80\x80\x80" + std::string(1, '\0') + "\x08" + kDigest + bitcoin(1),
       "unsupported version"},
      {"no hash byte", magic + "\x01", "the file must name a SHA-256 digest"},
      {"SHA-1 file hash", magic + "\x01\x02" + std::string(20, 'x') + bitcoin(1),
       "the file must name a SHA-256 digest"},
      {"RIPEMD-160 file hash", magic + "\x01\x03" + std::string(20, 'x') + bitcoin(1),
       "the file must name a SHA-256 digest"},
      {"short digest", magic + "\x01\x08" + std::string(31, 'x'), "unexpected end"},
      {"no root node", header(), "unexpected end"},
      {"trailing byte", header() + bitcoin(1) + "x", "trailing data"},
      {"two root nodes", header() + bitcoin(1) + bitcoin(2), "trailing data"},
      {"ends on a marker", header() + kMore + bitcoin(1) + kMore, "unexpected end"},
      {"marker then ff", header() + kMore + "\xff" + bitcoin(1), "operation 0xff"},
      {"operation 04", header() + op(0x04) + bitcoin(1), "operation 0x04"},
      {"operation 68 deep in the tree", header() + op(0x08) + op(0xf2) + op(0x68) + bitcoin(1), "operation 0x68"},
      {"operation without child", header() + op(0x08), "unexpected end"},
      {"attestation tag cut short", header() + std::string(1, '\0') + "\x05\x88\x96", "unexpected end"},
      {"attestation without payload", header() + std::string(1, '\0') + std::string(ots::kBitcoinTag),
       "unexpected end"},
      {"payload cut short", header() + std::string(1, '\0') + "12345678" + varint(10) + "abc", "unexpected end"},
      {"payload of 8193 bytes", header() + attestation("12345678", std::string(8193, 'p')), "field of 8193 bytes"},
      {"payload length of nine bytes", header() + std::string(1, '\0') + "12345678" + varint(1ULL << 62),
       "field of 4611686018427387904 bytes"},
      {"payload length of ten bytes",
       header() + std::string(1, '\0') + "12345678" + "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", "number too long"},
      {"append of 4097 bytes", header() + appendOp(std::string(4097, 'a')) + bitcoin(1), "field of 4097 bytes"},
      {"prepend of 4097 bytes", header() + prependOp(std::string(4097, 'a')) + bitcoin(1), "field of 4097 bytes"},
      {"append cut short", header() + op(0xf0) + varint(5) + "abc", "unexpected end"},
      {"append length cut short", header() + op(0xf0) + "\x80", "unexpected end"},
      {"bitcoin height 0", header() + bitcoin(0), "bitcoin attestation"},
      {"bitcoin height 2^40+1", header() + bitcoin((1ULL << 40) + 1), "bitcoin attestation"},
      {"bitcoin height with a spare byte", header() + attestation(ots::kBitcoinTag, varint(5) + "x"),
       "bitcoin attestation"},
      {"bitcoin empty payload", header() + attestation(ots::kBitcoinTag, ""), "bitcoin attestation"},
      {"bitcoin height cut short", header() + attestation(ots::kBitcoinTag, "\x85"), "bitcoin attestation"},
      {"bitcoin height of ten bytes",
       header() + attestation(ots::kBitcoinTag, "\x81\x80\x80\x80\x80\x80\x80\x80\x80\x00"), "bitcoin attestation"},
      {"pending URI of 1001 bytes", header() + pending(std::string(1001, 'u')), "pending attestation"},
      {"pending URI with a spare byte", header() + attestation(ots::kPendingTag, varbytes("https://a") + "x"),
       "pending attestation"},
      {"pending URI cut short", header() + attestation(ots::kPendingTag, varint(10) + "https"), "pending attestation"},
      {"pending empty payload", header() + attestation(ots::kPendingTag, ""), "pending attestation"},
      {"256 operations on a path", header() + chain(0x08, 256), "tree too deep"},
      {"256 operations on a later branch", header() + kMore + chain(0x08, 10) + op(0x08) + chain(0x02, 255),
       "tree too deep"},
      {"hexlify past 1 MiB", header() + toOneMiB() + op(0xf3) + bitcoin(1), "message of 2097152 bytes"},
      {"append past 1 MiB", header() + toOneMiB() + appendOp("z") + bitcoin(1), "message of 1048577 bytes"},
      {"many copies of a 1 MiB message", header() + toOneMiB() + repeat(kMore + op(0xf2) + bitcoin(1), 20) + bitcoin(1),
       "operations exceed 33554432 bytes of work"},
      {"many hashes of a 1 MiB message", header() + toOneMiB() + repeat(kMore + op(0x08) + bitcoin(1), 40) + bitcoin(1),
       "operations exceed 33554432 bytes of work"},
      {"many attestations on a 1 MiB message", header() + toOneMiB() + repeat(kMore + bitcoin(1), 40) + bitcoin(1),
       "operations exceed 33554432 bytes of work"},
  };
  // Every refusal is the shared prefix plus the row's words. The error must also match
  // kMalformedProof and carry it as its cause, so callers can test for the kind of failure without
  // reading the text.
  for (const Refusal& c : cases) {
    platform::Result<ots::File> f = ots::Parse(c.data);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().message(), "ots: malformed proof: " + c.want) << c.name;
    EXPECT_TRUE(f.error().Is(ots::kMalformedProof)) << c.name;
    // This stops the test before the next line would follow a null cause.
    ASSERT_NE(f.error().cause(), nullptr) << c.name;
    EXPECT_EQ(f.error().cause()->message(), "ots: malformed proof") << c.name;
  }
}

// The smallest useful tree: a root with no operations, whose message is the file's digest itself.
TEST(Parse, RootWithOneAttestation) {
  std::string digest = crypto::Sha256("hello");
  // Payload of one byte holding height 100.
  platform::Result<ots::File> f = ots::Parse(header(digest) + bitcoin(100));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Digest, digest);
  EXPECT_EQ(f->Root.Msg, digest);
  EXPECT_TRUE(f->Root.edges.empty());
  ASSERT_EQ(f->Root.Attestations.size(), 1u);
  const ots::Attestation& a = f->Root.Attestations[0];
  EXPECT_EQ(a.Kind, ots::Kind::kBitcoin);
  EXPECT_EQ(a.Height, 100);
  EXPECT_EQ(a.Tag, ots::kBitcoinTag);
  // Height 100 is 0x64 and fits in one byte, and the raw payload is kept beside the decoded
  // height.
  EXPECT_EQ(a.Payload, "\x64");
  EXPECT_TRUE(a.Msg.empty());  // filled in only by File::Attestations
  auto [height, found] = f->BitcoinHeight();
  EXPECT_EQ(height, 100);
  EXPECT_TRUE(found);
}

// The accepted side of the bounds in Refusals: 255 operations against 256, 4096 argument bytes
// against 4097, 8192 payload bytes against 8193, a 1000-byte URI against 1001, height 2^40 against
// 2^40 + 1.
TEST(Parse, Limits) {
  struct Accepted {
    const char* name;
    std::string data;
  };
  const std::string magic(ots::kMagic);
  // Numbers need not be in their shortest form: 0x81 followed by zero groups still means 1, up to
  // nine bytes in length, while the ten-byte form is refused. In the last row the five copies,
  // their five attestations and the final one each handle 1 MiB, about 11 MiB together, which
  // leaves room in the 32 MiB budget.
  const Accepted cases[] = {
      {"version 1 written with two bytes", magic + "\x81" + std::string(1, '\0') + "\x08" + kDigest + bitcoin(1)},
      {"version 1 written with nine bytes",
       magic + "\x81\x80\x80\x80\x80\x80\x80\x80" + std::string(1, '\0') + "\x08" + kDigest + bitcoin(1)},
      {"255 operations on a path", header() + chain(0x08, 255)},
      {"bitcoin height 2^40", header() + bitcoin(1ULL << 40)},
      {"bitcoin height 1", header() + bitcoin(1)},
      {"unknown payload of 8192 bytes", header() + attestation("abcdefgh", std::string(8192, 'p'))},
      {"unknown empty payload", header() + attestation("abcdefgh", "")},
      {"pending URI of 1000 bytes", header() + pending(std::string(1000, 'u'))},
      {"pending empty URI", header() + pending("")},
      {"append of 4096 bytes", header() + appendOp(std::string(4096, 'a')) + bitcoin(1)},
      {"prepend of 4096 bytes", header() + prependOp(std::string(4096, 'a')) + bitcoin(1)},
      {"hexlify to 1 MiB", header() + toOneMiB() + bitcoin(1)},
      {"a few copies of a 1 MiB message",
       header() + toOneMiB() + repeat(kMore + op(0xf2) + bitcoin(1), 5) + bitcoin(1)},
  };
  for (const Accepted& c : cases) {
    platform::Result<ots::File> f = ots::Parse(c.data);
    EXPECT_TRUE(f) << c.name << ": " << f.error().message();
  }
}

// The operations are chained, each one taking the previous result, so a swapped or skipped step
// changes the final digest.
TEST(Parse, ReplaysOperations) {
  // sha256, append, prepend, reverse, hexlify, ripemd160, sha1, keccak: the
  // message at the end must be the same operations applied by hand.
  std::string file = header() + op(0x08) + appendOp("tail") + prependOp("head") + op(0xf2) + op(0xf3) + op(0x03) +
                     op(0x02) + op(0x67) + bitcoin(7);
  platform::Result<ots::File> f = ots::Parse(file);
  ASSERT_TRUE(f) << f.error().message();
  // The expected value is built with Op::apply from the same starting digest. This checks the
  // order and the arguments that Parse hands on, not the hash functions themselves.
  std::string m = kDigest;
  for (ots::Op o : {ots::Op{0x08, ""}, ots::Op{0xf0, "tail"}, ots::Op{0xf1, "head"}, ots::Op{0xf2, ""},
                    ots::Op{0xf3, ""}, ots::Op{0x03, ""}, ots::Op{0x02, ""}, ots::Op{0x67, ""}})
    m = *o.apply(m);
  // Attestations() works out the message at each node and puts it into the returned copies.
  std::vector<ots::Attestation> list = f->Attestations();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(platform::HexEncode(list[0].Msg), platform::HexEncode(m));

  // The tree keeps each edge's operation and argument.
  const ots::Timestamp* node = &f->Root;
  std::vector<std::pair<int, std::string>> ops;
  while (!node->edges.empty()) {
    // The file has no markers, so each node must have a single edge; a second one would mean the
    // chain was read as a branch.
    ASSERT_EQ(node->edges.size(), 1u);
    // The tag is stored as an int so that it compares and prints as a number, not as a character.
    ops.emplace_back(node->edges[0].op.Tag, node->edges[0].op.Arg);
    node = &node->edges[0].child;
  }
  std::vector<std::pair<int, std::string>> want = {{0x08, ""}, {0xf0, "tail"}, {0xf1, "head"}, {0xf2, ""},
                                                   {0xf3, ""}, {0x03, ""},     {0x02, ""},     {0x67, ""}};
  EXPECT_EQ(ops, want);
}

// Nodes in walk order (pre-order, edges in file order), and within a node in
// file order; a node's own attestations come before those of its subtrees.
TEST(Attestations, WalkOrder) {
  // root: [append "x" -> {B}], 905, [sha256 -> {[reverse -> {C}], 901}], D
  std::string file = header() + kMore + appendOp("x") + pending("B") + kMore + bitcoin(905) + kMore + op(0x08) + kMore +
                     op(0xf2) + attestation("cccccccc", "C") + bitcoin(901) + attestation("dddddddd", "D");
  platform::Result<ots::File> f = ots::Parse(file);
  ASSERT_TRUE(f) << f.error().message();
  std::vector<ots::Attestation> list = f->Attestations();
  // The message at the node under the sha256 edge; C sits one reverse further down.
  const std::string hashed = crypto::Sha256(kDigest);
  struct Wanted {
    ots::Kind kind;
    std::string tag;
    // Holds the URI for a pending row and the payload for an unknown one. Bitcoin rows leave it
    // empty, and the loop does not compare it for them.
    std::string payloadOrURI;
    std::int64_t height;
    std::string msg;
  };
  // In the file B comes first, yet the two attestations on the root, 905 and D, lead the list.
  // Then the append subtree gives B. Last comes the sha256 subtree, where 901 on the node itself
  // precedes C below its reverse edge, although C is written earlier.
  const std::vector<Wanted> wants = {
      {ots::Kind::kBitcoin, std::string(ots::kBitcoinTag), "", 905, kDigest},
      {ots::Kind::kUnknown, "dddddddd", "D", 0, kDigest},
      {ots::Kind::kPending, std::string(ots::kPendingTag), "B", 0, kDigest + "x"},
      {ots::Kind::kBitcoin, std::string(ots::kBitcoinTag), "", 901, hashed},
      {ots::Kind::kUnknown, "cccccccc", "C", 0, ots::reverse(hashed)},
  };
  // The loop indexes list by the positions in wants, so the sizes must agree before it starts.
  ASSERT_EQ(list.size(), wants.size());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    EXPECT_EQ(list[i].Kind, wants[i].kind) << i;
    EXPECT_EQ(list[i].Tag, wants[i].tag) << i;
    EXPECT_EQ(list[i].Height, wants[i].height) << i;
    if (wants[i].kind == ots::Kind::kPending) {
      EXPECT_EQ(list[i].URI, wants[i].payloadOrURI) << i;
    }
    if (wants[i].kind == ots::Kind::kUnknown) {
      EXPECT_EQ(list[i].Payload, wants[i].payloadOrURI) << i;
    }
    EXPECT_EQ(platform::HexEncode(list[i].Msg), platform::HexEncode(wants[i].msg)) << i;
  }
  // The smallest height wins even though 905 comes first in the walk.
  EXPECT_EQ(f->BitcoinHeight().Height, 901);
  // The tree itself keeps attestations without messages.
  EXPECT_TRUE(f->Root.Attestations[0].Msg.empty());
}

TEST(Attestations, RootOperationBeforeAttestation) {
  // Root: append (child with B), then A on the root itself.
  std::string file = header() + kMore + appendOp("!") + pending("B") + pending("A");
  platform::Result<ots::File> f = ots::Parse(file);
  ASSERT_TRUE(f) << f.error().message();
  std::vector<ots::Attestation> list = f->Attestations();
  ASSERT_EQ(list.size(), 2u);
  // A is written after B but belongs to the root, so it is listed first with the bare digest,
  // while B carries the digest with "!" appended.
  EXPECT_EQ(list[0].URI, "A");
  EXPECT_EQ(list[0].Msg, kDigest);
  EXPECT_EQ(list[1].URI, "B");
  EXPECT_EQ(list[1].Msg, kDigest + "!");
}

// The answer is the minimum over the whole tree, so neither file order nor depth may change it:
// 901 must win before or after 905, above it or below it.
TEST(BitcoinHeight, Smallest) {
  struct HeightCase {
    const char* name;
    std::string tree;
    std::int64_t height;
    bool found;
  };
  // Without a Bitcoin attestation the result is height 0 with found false, so callers must look at
  // found. The payload of "unknown only" is a well-formed number, 900, but its tag is not the
  // Bitcoin one, so it must not be taken for a height.
  const HeightCase cases[] = {
      {"905 then 901", kMore + bitcoin(905) + bitcoin(901), 901, true},
      {"901 then 905", kMore + bitcoin(901) + bitcoin(905), 901, true},
      {"smaller one deeper", kMore + bitcoin(905) + op(0x08) + bitcoin(901), 901, true},
      {"smaller one shallower", kMore + bitcoin(901) + op(0x08) + bitcoin(905), 901, true},
      {"pending only", pending("https://a"), 0, false},
      {"unknown only", attestation("zzzzzzzz", varint(900)), 0, false},
      {"pending and unknown", kMore + pending("https://a") + attestation("zzzzzzzz", ""), 0, false},
  };
  for (const HeightCase& c : cases) {
    // The rows hold just the tree; the magic, version and digest are put in front here.
    platform::Result<ots::File> f = ots::Parse(header() + c.tree);
    ASSERT_TRUE(f) << c.name << ": " << f.error().message();
    auto [height, found] = f->BitcoinHeight();
    EXPECT_EQ(height, c.height) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }
}

// The tree owns its bytes: it stays intact after the input is gone.
TEST(Parse, CopiesWhatItKeeps) {
  // The input lives on the heap so that it can be freed while the parsed file is still in use.
  auto input = std::make_unique<std::string>(header() + kMore + appendOp("arg") + bitcoin(3) +
                                             attestation("tagtagta", "payload"));
  platform::Result<ots::File> f = ots::Parse(*input);
  ASSERT_TRUE(f) << f.error().message();
  // From here on, a tree that kept views into the input would be reading freed memory. The checks
  // below cover the digest, an operation's argument, a tag and a payload.
  input.reset();
  EXPECT_EQ(f->Digest, kDigest);
  EXPECT_EQ(f->Root.edges[0].op.Arg, "arg");
  // The unknown attestation is the root's own, though it is written last; the Bitcoin one with
  // height 3 hangs below the append edge.
  EXPECT_EQ(f->Root.Attestations[0].Tag, "tagtagta");
  EXPECT_EQ(f->Root.Attestations[0].Payload, "payload");
  EXPECT_EQ(f->Root.edges[0].child.Attestations[0].Height, 3);
}

}  // namespace
