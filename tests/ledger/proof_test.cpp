/*
 * Builds a ledger record of five leaves, takes proofs from it by position in canonical order, and
 * compares the exact message of each check with the expected one. Most tests change a copy of a
 * good proof, so the fixture's proofs stay intact. The messages also pin down an order: the target
 * is examined before the leaf hash, and the path to the root before the digest. The last two tests
 * work without the fixture, on a tree of one leaf and on the digest formula.
 */
#include "ledger/proof.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "platform/encoding.h"

namespace {

using ledger::Leaf;
using ledger::Proof;

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string errorOf(const platform::Status& s) { return s ? "ok" : s.error().message(); }

class ProofTest : public testing::Test {
 protected:
  void SetUp() override {
    // The leaves are deliberately not in order of time. The positions used below hold only because
    // NewInputs sorts them.
    const std::vector<Leaf> leaves = {
        Leaf{.Kind = "issued",
             .ApprovalNumber = "VA-2024-000123",
             .ManifestSHA256 = std::string(64, 'a'),
             .SignedAt = "2024-01-05T10:00:00Z"},
        Leaf{.Kind = "revoked",
             .ApprovalNumber = "VA-2024-000077",
             .ManifestSHA256 = std::string(64, 'b'),
             .RevokedAt = "2024-01-05T11:00:00Z"},
        Leaf{.Kind = "stats_seal",
             .Subject = "stats:2024-01-04",
             .SHA256 = std::string(64, 'c'),
             .Time = "2024-01-05T00:10:00Z"},
        Leaf{.Kind = "issued",
             .ApprovalNumber = "VA-2024-000124",
             .ManifestSHA256 = std::string(64, 'd'),
             .SignedAt = "2024-01-05T12:00:00Z"},
        Leaf{.Kind = "inspection",
             .Subject = "inspection:7",
             .SHA256 = std::string(64, 'e'),
             .Time = "2024-01-05T13:00:00Z"},
    };
    auto in = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05"})", leaves);
    // A fatal failure in SetUp keeps the test body from running, so no test works on empty proofs.
    ASSERT_TRUE(in) << in.error().message();
    inputs = *in;
    // Canonical order: seal 00:10, 000123 10:00, 000077 11:00, 000124 12:00, inspection 13:00.
    issued = ledger::ProofOf(inputs, 1);
    revoked = ledger::ProofOf(inputs, 2);
    seal = ledger::ProofOf(inputs, 0);
    last = ledger::ProofOf(inputs, 4);
  }

  ledger::Inputs inputs;
  Proof issued, revoked, seal, last;
};

TEST_F(ProofTest, ValidProofsPass) {
  EXPECT_EQ(errorOf(issued.Check("VA-2024-000123")), "ok");
  EXPECT_EQ(errorOf(revoked.Check("VA-2024-000077")), "ok");
  EXPECT_EQ(errorOf(seal.CheckSubject("stats:2024-01-04")), "ok");
  EXPECT_EQ(errorOf(last.CheckSubject("inspection:7")), "ok");
  // One step is enough for the fifth leaf: its sibling is the hash over the first four, and the
  // two together give the root.
  EXPECT_EQ(last.Path.size(), 1u);  // the short right part of a tree of five
}

TEST_F(ProofTest, WrongTarget) {
  // Approval numbers are compared with regard to letter case.
  EXPECT_EQ(errorOf(issued.Check("va-2024-000123")), "the proof is for VA-2024-000123, not va-2024-000123");
  EXPECT_EQ(errorOf(issued.Check("VA-2024-000124")), "the proof is for VA-2024-000123, not VA-2024-000124");
  EXPECT_EQ(errorOf(seal.Check("VA-2024-000123")), "the proof is for , not VA-2024-000123");
  // A seal leaf that (wrongly) carries an approval number still is not an approval proof.
  Proof sneaky = seal;
  // The changed leaf no longer fits its leaf hash either, but the complaint is about the target,
  // so the target is examined first. The message names the same number twice because it is the
  // kind of the leaf that rules it out.
  sneaky.Leaf.ApprovalNumber = "VA-2024-000123";
  EXPECT_EQ(errorOf(sneaky.Check("VA-2024-000123")), "the proof is for VA-2024-000123, not VA-2024-000123");
  EXPECT_EQ(errorOf(issued.CheckSubject("stats:2024-01-04")), R"(the proof is for "", not "stats:2024-01-04")");
  EXPECT_EQ(errorOf(seal.CheckSubject("stats:2024-01-05")),
            R"(the proof is for "stats:2024-01-04", not "stats:2024-01-05")");
  // Subjects are quoted with escapes, so a line break in the argument shows as \n and the message
  // stays on one line.
  EXPECT_EQ(errorOf(seal.CheckSubject("x\n")), "the proof is for \"stats:2024-01-04\", not \"x\\n\"");
}

TEST_F(ProofTest, TimeMayStandUnderAnyMember) {
  Proof p = issued;
  // Moves the time to another member. The stored leaf hash still matches, so the hash is taken
  // over the canonical form of the leaf and not over its members as they stand.
  p.Leaf.Time = p.Leaf.SignedAt;
  p.Leaf.SignedAt.clear();
  EXPECT_EQ(errorOf(p.Check("VA-2024-000123")), "ok");
  // The record is not changed by the check.
  EXPECT_EQ(p.Leaf.At, "");
}

TEST_F(ProofTest, HexCaseRules) {
  Proof p = issued;
  // The leaf hash and the digest must be lower-case hex, letter for letter. The root, the anchor
  // hash and the hashes of the path may be written in either case.
  p.LeafSHA256 = upper(p.LeafSHA256);
  EXPECT_EQ(errorOf(p.Check("VA-2024-000123")), "leaf_sha256 does not match the leaf");

  p = issued;
  p.MerkleRoot = upper(p.MerkleRoot);
  p.AnchorSHA256 = upper(p.AnchorSHA256);
  for (auto& s : p.Path) s.Hash = upper(s.Hash);
  EXPECT_EQ(errorOf(p.Check("VA-2024-000123")), "ok");

  p = issued;
  p.Digest = upper(p.Digest);
  EXPECT_EQ(errorOf(p.Check("VA-2024-000123")), "digest does not match the anchor and the root");
}

TEST_F(ProofTest, StatementsAreNotExamined) {
  Proof p = issued;
  // None of these four values enters the hashes that Check follows, so an "ok" says nothing about
  // them.
  p.Index = 99;
  p.LeafCount = -3;
  p.Day = "1999-12-31";
  p.V = 42;
  EXPECT_EQ(errorOf(p.Check("VA-2024-000123")), "ok");
}

TEST_F(ProofTest, TamperingIsCaughtInOrder) {
  struct Case {
    const char* name;
    void (*edit)(Proof&);
    const char* want;
  };
  // A malformed value gets the same message as a wrong one: a root of "zz" and a root of 64 zeros
  // both read as a path that does not lead to merkle_root. The side of a step must be spelled
  // exactly, so "Left" fails.
  const Case cases[] = {
      {"leaf time", [](Proof& p) { p.Leaf.SignedAt = "2024-01-05T10:00:01Z"; }, "leaf_sha256 does not match the leaf"},
      {"kind", [](Proof& p) { p.Leaf.Kind = "revoked"; }, "leaf_sha256 does not match the leaf"},
      {"root not hex", [](Proof& p) { p.MerkleRoot = "zz"; }, "the path does not lead to merkle_root"},
      {"root other", [](Proof& p) { p.MerkleRoot = std::string(64, '0'); }, "the path does not lead to merkle_root"},
      {"step side", [](Proof& p) { p.Path[0].Side = "Left"; }, "the path does not lead to merkle_root"},
      {"step dropped", [](Proof& p) { p.Path.pop_back(); }, "the path does not lead to merkle_root"},
      {"step hash short", [](Proof& p) { p.Path[0].Hash.resize(62); }, "the path does not lead to merkle_root"},
      {"anchor odd length", [](Proof& p) { p.AnchorSHA256.pop_back(); },
       "digest does not match the anchor and the root"},
      {"anchor odd and path wrong",
       [](Proof& p) {
         // Two faults at once show which is reported first. The 63-digit anchor alone would give
         // the digest message, but the path comes before it.
         p.AnchorSHA256.pop_back();
         p.Path[0].Side = p.Path[0].Side == "left" ? "right" : "left";
       },
       "the path does not lead to merkle_root"},
      {"anchor other", [](Proof& p) { p.AnchorSHA256 = std::string(64, '1'); },
       "digest does not match the anchor and the root"},
      {"digest other", [](Proof& p) { p.Digest = std::string(64, '2'); },
       "digest does not match the anchor and the root"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that edits do not add up.
    Proof p = issued;
    c.edit(p);
    EXPECT_EQ(errorOf(p.Check("VA-2024-000123")), c.want) << c.name;
  }
}

TEST(ProofSingleLeaf, EmptyPathAndRootEqualsLeaf) {
  auto in =
      ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05"})",
                        {Leaf{.Kind = "issued", .ApprovalNumber = "VA-1", .ManifestSHA256 = "m", .SignedAt = "T"}});
  ASSERT_TRUE(in);
  // With a single leaf there is no sibling to combine with, so the path is empty and the leaf hash
  // is itself the root.
  const Proof p = ledger::ProofOf(*in, 0);
  EXPECT_TRUE(p.Path.empty());
  EXPECT_EQ(p.MerkleRoot, p.LeafSHA256);
  EXPECT_EQ(errorOf(p.Check("VA-1")), "ok");
}

TEST(Digest, IsSha256OfAnchorThenRoot) {
  // Digest takes the raw 32 bytes of each hash, not hex. The two values differ, so a swapped order
  // would give another result.
  const std::string a(32, '\x11'), r(32, '\x22');
  EXPECT_EQ(ledger::Digest(a, r), crypto::Sha256Hex(a + r));
}

}  // namespace
