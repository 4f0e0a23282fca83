/*
 * Pins how proof and inputs texts are read into the ledger structs: which spellings of a member
 * name count, what a repeated or null member does, and the exact wording of type errors. Each test
 * sends its text through one helper that parses, decodes and reduces the outcome to a string, then
 * compares that string or the filled struct.
 */
#include "ledger/decode.h"

#include <gtest/gtest.h>

namespace {

// Syntax errors get the prefix "parse: " so that they cannot be taken for a decoder's own message.
// Proof has its own decoder; another T goes to DecodeInputs.
template <class T>
std::string decode(std::string_view text, T& out) {
  auto doc = json::Parse(text);
  if (!doc) return "parse: " + doc.error().message();
  platform::Status s;
  if constexpr (std::is_same_v<T, ledger::Proof>) {
    s = ledger::DecodeProof(*doc, out);
  } else {
    s = ledger::DecodeInputs(*doc, out);
  }
  return s ? "ok" : s.error().message();
}

// Names match without regard to case and unknown members are skipped. Of a repeated member the
// later value stays, so digest ends as "d2", but a null changes nothing: day keeps "2024-01-05"
// although a null follows it.
TEST(DecodeProof, ReadsEveryMemberLeniently) {
  ledger::Proof p;
  const char* text = R"({
    "V": 1, "day": "2024-01-05", "Unknown": [1, 2],
    "leaf": {"kind": "issued", "Approval_Number": "VA-1", "manifest_sha256": "m",
             "signed_at": "A", "revoked_at": "B", "at": "C", "subject": "s", "sha256": "h", "At": "C2"},
    "leaf_sha256": "ls", "index": 3, "leaf_count": 9,
    "path": [{"side": "left", "hash": "h1"}, null, {"SIDE": "right", "Hash": "h2"}],
    "merkle_root": "r", "anchor_sha256": "a", "digest": "d", "digest": "d2", "day": null
  })";
  ASSERT_EQ(decode(text, p), "ok");
  EXPECT_EQ(p.V, 1);
  EXPECT_EQ(p.Day, "2024-01-05");
  EXPECT_EQ(p.Leaf.Kind, "issued");
  EXPECT_EQ(p.Leaf.ApprovalNumber, "VA-1");
  EXPECT_EQ(p.Leaf.ManifestSHA256, "m");
  EXPECT_EQ(p.Leaf.SignedAt, "A");
  EXPECT_EQ(p.Leaf.RevokedAt, "B");
  EXPECT_EQ(p.Leaf.Time, "C2");  // the later of "at" and "At" wins
  EXPECT_EQ(p.Leaf.At, "");      // never read from a file
  EXPECT_EQ(p.Leaf.Subject, "s");
  EXPECT_EQ(p.Leaf.SHA256, "h");
  EXPECT_EQ(p.LeafSHA256, "ls");
  EXPECT_EQ(p.Index, 3);
  EXPECT_EQ(p.LeafCount, 9);
  // The null in the list still takes a place, as a Step with empty members, so the steps after it
  // keep their positions.
  ASSERT_EQ(p.Path.size(), 3u);
  EXPECT_EQ(p.Path[0].Side, "left");
  EXPECT_EQ(p.Path[1].Side, "");
  EXPECT_EQ(p.Path[2].Hash, "h2");
  EXPECT_EQ(p.MerkleRoot, "r");
  EXPECT_EQ(p.AnchorSHA256, "a");
  EXPECT_EQ(p.Digest, "d2");
}

TEST(DecodeProof, WrongTypes) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The dotted name runs from the top of the text and carries no list index, while the type named
  // is the struct holding the member: "path.side" of Step. 9223372036854775808 is 2^63, one more
  // than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"[]", "json: Proof: expected an object, found an array"},
      {R"({"index": "3"})", "json: member \"index\" of Proof: expected an integer, found a string"},
      {R"({"index": 1.5})", "json: member \"index\" of Proof: expected an integer in range, found 1.5"},
      {R"({"leaf_count": 9223372036854775808})",
       "json: member \"leaf_count\" of Proof: expected an integer in range, found 9223372036854775808"},
      {R"({"leaf": "x"})", "json: member \"leaf\" of Proof: expected an object, found a string"},
      {R"({"leaf": {"kind": 1}})", "json: member \"leaf.kind\" of Leaf: expected a string, found a number"},
      {R"({"path": {}})", "json: member \"path\" of Proof: expected an array, found an object"},
      {R"({"path": [1]})", "json: member \"path\" of Proof: expected an object, found a number"},
      {R"({"path": [{"side": true}]})", "json: member \"path.side\" of Step: expected a string, found true or false"},
  };
  for (const Case& c : cases) {
    ledger::Proof p;
    EXPECT_EQ(decode(c.text, p), c.want) << c.text;
  }
}

TEST(DecodeInputs, ReadsEveryMember) {
  ledger::Inputs in;
  const char* text = R"({"v": 2, "Day": "2024-01-05", "anchor_body": "{\"day\":\"2024-01-05\"}",
    "anchor_sha256": "a", "merkle_root": "r", "leaf_count": 1, "digest": "d",
    "leaves": [{"kind": "stats_seal", "subject": "stats:2024-01-04", "at": "T"}]})";
  ASSERT_EQ(decode(text, in), "ok");
  EXPECT_EQ(in.V, 2);
  EXPECT_EQ(in.Day, "2024-01-05");
  EXPECT_EQ(in.AnchorBody, R"({"day":"2024-01-05"})");
  EXPECT_EQ(in.AnchorSHA256, "a");
  EXPECT_EQ(in.MerkleRoot, "r");
  EXPECT_EQ(in.LeafCount, 1);
  EXPECT_EQ(in.Digest, "d");
  ASSERT_EQ(in.Leaves.size(), 1u);
  EXPECT_EQ(in.Leaves[0].Time, "T");

  ledger::Inputs bad;
  EXPECT_EQ(decode(R"({"leaves": [{"kind": []}]})", bad),
            "json: member \"leaves.kind\" of Leaf: expected a string, found an array");
  EXPECT_EQ(decode(R"({"v": "1"})", bad), "json: member \"v\" of Inputs: expected an integer, found a string");
}

}  // namespace
