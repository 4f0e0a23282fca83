/*
 * Builds the record of a day with NewInputs, which sorts and publishes the leaves and derives
 * version, count, hashes and digest from them, then damages it and compares the message Check
 * returns. A record can also be read back in two ways: DecodeInputs keeps the leaves, while
 * DecodeInputsForCheck keeps only a summary of them. Many tests run both and require the same
 * outcome, so a rule changed in one reader has to change in the other.
 */
#include "ledger/inputs.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "ledger/decode.h"
#include "ledger/encode.h"
#include "ledger/merkle.h"
#include "ledger/proof.h"
#include "platform/encoding.h"

namespace {

using ledger::Inputs;
using ledger::Leaf;

std::string errorOf(const platform::Status& s) { return s ? "ok" : s.error().message(); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Leaf issued(std::string number, std::string at) {
  return Leaf{.Kind = "issued",
              .ApprovalNumber = std::move(number),
              .ManifestSHA256 = std::string(64, 'a'),
              .SignedAt = std::move(at)};
}

const char* kBody = R"({"day":"2024-01-05","events":3})";

// The default day equals the "day" inside kBody, which Check requires. EXPECT is used because
// ASSERT returns without a value and so cannot stand in a function that returns one; after a
// failure the test goes on with an empty record.
Inputs make(const std::vector<Leaf>& leaves, std::string_view day = "2024-01-05", std::string_view body = kBody) {
  auto in = ledger::NewInputs(day, body, leaves);
  EXPECT_TRUE(in) << in.error().message();
  return in ? *in : Inputs{};
}

// Deliberately out of order: sorting has to give positions 3, 4, 1, 2, 0 of this list. Four leaves
// share 09:00, so approval number and then kind decide among them, and the revoked leaf carries
// its time under SignedAt, which publishing has to move.
std::vector<Leaf> sampleLeaves() {
  return {
      issued("VA-3", "2024-01-05T12:00:00Z"),
      Leaf{.Kind = "revoked", .ApprovalNumber = "VA-1", .ManifestSHA256 = "m", .SignedAt = "2024-01-05T09:00:00Z"},
      issued("VA-2", "2024-01-05T09:00:00Z"),
      Leaf{.Kind = "stats_seal", .Subject = "stats:2024-01-04", .SHA256 = "s", .Time = "2024-01-05T09:00:00Z"},
      issued("VA-1", "2024-01-05T09:00:00Z"),
  };
}

TEST(NewInputs, SortsPublishesAndDerives) {
  const std::vector<Leaf> given = sampleLeaves();
  const Inputs in = make(given);
  EXPECT_EQ(in.V, 2);
  EXPECT_EQ(in.LeafCount, 5);
  EXPECT_EQ(in.AnchorBody, kBody);
  EXPECT_EQ(in.AnchorSHA256, crypto::Sha256Hex(kBody));
  ASSERT_EQ(in.Leaves.size(), 5u);
  // Same time: the seal (empty approval number) first, then VA-1 issued
  // before VA-1 revoked, then VA-2; the later time last.
  EXPECT_EQ(in.Leaves[0].Kind, "stats_seal");
  EXPECT_EQ(in.Leaves[1].ApprovalNumber, "VA-1");
  EXPECT_EQ(in.Leaves[1].Kind, "issued");
  EXPECT_EQ(in.Leaves[2].Kind, "revoked");
  EXPECT_EQ(in.Leaves[3].ApprovalNumber, "VA-2");
  EXPECT_EQ(in.Leaves[4].ApprovalNumber, "VA-3");
  // Published form: the revoked leaf's time moved to revoked_at.
  EXPECT_EQ(in.Leaves[2].RevokedAt, "2024-01-05T09:00:00Z");
  EXPECT_EQ(in.Leaves[2].SignedAt, "");
  EXPECT_EQ(in.Leaves[2].At, "2024-01-05T09:00:00Z");
  // The given list is untouched.
  EXPECT_EQ(given[1].SignedAt, "2024-01-05T09:00:00Z");
  EXPECT_EQ(given[1].At, "");

  // Root returns raw bytes. The record stores them in hex, but the digest is taken over the raw
  // anchor hash and the raw root.
  const std::string root = ledger::Root(ledger::hashes(in.Leaves));
  EXPECT_EQ(in.MerkleRoot, platform::HexEncode(root));
  EXPECT_EQ(in.Digest, ledger::Digest(crypto::Sha256(kBody), root));

  // Check writes to the record, setting the At of its leaves, so it needs a copy that is not
  // const.
  Inputs copy = in;
  EXPECT_EQ(errorOf(copy.Check()), "ok");
}

// The version is the highest that any leaf's kind asks for, and 1 when there are no leaves:
// inspection (3) with stats_seal (2) gives 3.
TEST(NewInputs, VersionFollowsTheKinds) {
  EXPECT_EQ(make({}).V, 1);
  EXPECT_EQ(make({issued("VA-1", "T")}).V, 1);
  EXPECT_EQ(make({issued("VA-1", "T"), Leaf{.Kind = "stats_seal", .Time = "T"}}).V, 2);
  EXPECT_EQ(make({Leaf{.Kind = "inspection", .Time = "T"}, Leaf{.Kind = "stats_seal", .Time = "T"}}).V, 3);
}

TEST(NewInputs, Errors) {
  // The date has the right shape but does not exist. The message must go on after the prefix with
  // a reason, and the underlying error stays reachable as the cause.
  auto bad = ledger::NewInputs("2024-02-30", kBody, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("day \"2024-02-30\": ")) << bad.error().message();
  EXPECT_GT(bad.error().message().size(), std::string("day \"2024-02-30\": ").size());
  EXPECT_NE(bad.error().cause(), nullptr);

  for (const char* day : {"2024-1-05", "24-01-05", "2024-13-01", "", "2024-01-05T00:00:00Z"})
    EXPECT_FALSE(ledger::NewInputs(day, kBody, {})) << day;

  auto unknown = ledger::NewInputs("2024-01-05", kBody, {issued("VA-1", "T"), Leaf{.Kind = "audit\n"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown leaf kind \"audit\\n\": use the current velmo-verify");
}

TEST(NewInputs, TiesKeepTheGivenOrder) {
  // Equal in time, approval number, kind and subject; different manifests.
  Leaf x = issued("VA-1", "T");
  Leaf y = issued("VA-1", "T");
  y.ManifestSHA256 = std::string(64, 'b');
  // The sort has to be stable: the manifests differ but are not compared, so each order gives its
  // own root, and Check accepts both because neither list is out of order.
  const Inputs xy = make({x, y});
  const Inputs yx = make({y, x});
  EXPECT_EQ(xy.Leaves[0].ManifestSHA256, x.ManifestSHA256);
  EXPECT_EQ(yx.Leaves[0].ManifestSHA256, y.ManifestSHA256);
  EXPECT_NE(xy.MerkleRoot, yx.MerkleRoot);
  Inputs a = xy, b = yx;
  EXPECT_EQ(errorOf(a.Check()), "ok");
  EXPECT_EQ(errorOf(b.Check()), "ok");
}

TEST(InputsCheck, EmptyDay) {
  Inputs in = make({});
  EXPECT_EQ(in.V, 1);
  EXPECT_EQ(in.LeafCount, 0);
  EXPECT_EQ(in.MerkleRoot, crypto::Sha256Hex(""));
  EXPECT_EQ(in.Digest, ledger::Digest(crypto::Sha256(kBody), crypto::Sha256("")));
  EXPECT_EQ(errorOf(in.Check()), "ok");
}

TEST(InputsCheck, SetsTheTimeOfEveryLeaf) {
  Inputs in = make(sampleLeaves());
  // At is not read from a file, so clearing it puts the leaves in the state they have after
  // decoding.
  for (Leaf& l : in.Leaves) l.At.clear();
  // Times given under any of the three members still pass.
  in.Leaves[4].Time = in.Leaves[4].SignedAt;
  // The old member must be emptied, since filled time members are joined: leaving it would double
  // the time and change the leaf's hash.
  in.Leaves[4].SignedAt.clear();
  ASSERT_EQ(errorOf(in.Check()), "ok");
  for (const Leaf& l : in.Leaves) EXPECT_FALSE(l.At.empty());
  EXPECT_EQ(in.Leaves[4].At, "2024-01-05T12:00:00Z");
}

TEST(InputsCheck, FailuresInOrder) {
  const Inputs good = make(sampleLeaves());
  struct Case {
    const char* name;
    void (*edit)(Inputs&);
    std::string want;
  };
  // The cases follow the order of the checks, which matters because many edits break more than one
  // rule: version range 1 to 3, anchor day, known kinds, version against kinds, anchor hash,
  // count, root, digest, order of the leaves. Removing a leaf spoils the root too, yet the count
  // is reported. Reversing the leaves gets as far as the last check because the root is computed
  // over the sorted leaves, not over the order in the file.
  const Case cases[] = {
      {"no v", [](Inputs& in) { in.V = 0; },
       "inputs file version 0 is newer than this verifier: use the current velmo-verify"},
      {"v 4", [](Inputs& in) { in.V = 4; },
       "inputs file version 4 is newer than this verifier: use the current velmo-verify"},
      {"v negative", [](Inputs& in) { in.V = -1; },
       "inputs file version -1 is newer than this verifier: use the current velmo-verify"},
      {"version before anchor",
       [](Inputs& in) {
         in.V = 9;
         in.AnchorBody = "x";
       },
       "inputs file version 9 is newer than this verifier: use the current velmo-verify"},
      {"anchor not JSON", [](Inputs& in) { in.AnchorBody = "day=2024-01-05"; },
       "the anchor body does not belong to this day"},
      {"anchor trailing text", [](Inputs& in) { in.AnchorBody = R"({"day":"2024-01-05"} x)"; },
       "the anchor body does not belong to this day"},
      {"anchor other day", [](Inputs& in) { in.AnchorBody = R"({"day":"2024-01-06"})"; },
       "the anchor body does not belong to this day"},
      {"anchor day not text", [](Inputs& in) { in.AnchorBody = R"({"day":20240105})"; },
       "the anchor body does not belong to this day"},
      {"anchor without day", [](Inputs& in) { in.AnchorBody = R"({"date":"2024-01-05"})"; },
       "the anchor body does not belong to this day"},
      {"anchor an array", [](Inputs& in) { in.AnchorBody = R"(["2024-01-05"])"; },
       "the anchor body does not belong to this day"},
      {"unknown kind", [](Inputs& in) { in.Leaves[0].Kind = "audit"; },
       "unknown leaf kind \"audit\": use the current velmo-verify"},
      {"v too high", [](Inputs& in) { in.V = 3; }, "v does not match the kinds of the leaves"},
      {"v too low", [](Inputs& in) { in.V = 1; }, "v does not match the kinds of the leaves"},
      {"anchor hash in capitals", [](Inputs& in) { in.AnchorSHA256 = upper(in.AnchorSHA256); },
       "anchor_sha256 does not match the anchor body"},
      {"anchor body changed", [](Inputs& in) { in.AnchorBody = R"({"day":"2024-01-05"})"; },
       "anchor_sha256 does not match the anchor body"},
      {"leaf count", [](Inputs& in) { in.LeafCount = 4; }, "leaf_count does not match the leaves"},
      {"leaf count negative", [](Inputs& in) { in.LeafCount = -5; }, "leaf_count does not match the leaves"},
      {"leaf removed", [](Inputs& in) { in.Leaves.pop_back(); }, "leaf_count does not match the leaves"},
      {"root in capitals", [](Inputs& in) { in.MerkleRoot = upper(in.MerkleRoot); },
       "merkle_root does not match the leaves"},
      {"leaf changed", [](Inputs& in) { in.Leaves[1].ManifestSHA256 = "x"; }, "merkle_root does not match the leaves"},
      {"digest in capitals", [](Inputs& in) { in.Digest = upper(in.Digest); },
       "digest does not match the anchor and the root"},
      {"leaves reversed", [](Inputs& in) { std::reverse(in.Leaves.begin(), in.Leaves.end()); },
       "the leaves are not in the canonical order"},
  };
  for (const Case& c : cases) {
    Inputs in = good;
    c.edit(in);
    // The same record written out and read back for the check alone, its
    // leaves summarized as they are read, fails the same way.
    const std::string text = jcs::Marshal(ledger::InputsJSON(in)).value();
    EXPECT_EQ(errorOf(in.Check()), c.want) << c.name;
    const json::Document doc = json::Parse(text).value();
    Inputs read;
    ASSERT_EQ(errorOf(ledger::DecodeInputsForCheck(doc, read)), "ok") << c.name;
    // The summary stands in for the leaves, so Check has to take count, root and order from it and
    // not from this empty list.
    EXPECT_TRUE(read.Leaves.empty());
    EXPECT_EQ(errorOf(read.Check()), c.want) << c.name;
  }
}

// Reading for the check alone keeps every reading rule of the full decoder:
// the same messages, the later "leaves" winning, null leaving nothing.
TEST(DecodeInputsForCheck, ReadsAsTheFullDecoderDoes) {
  const Inputs good = make(sampleLeaves());
  std::string leaves = jcs::Marshal(ledger::InputsJSON(good)).value();
  // Cuts the array out of the text: 9 is the length of "leaves": with its quotes and colon.
  // Members are written sorted by name, so merkle_root follows and the first "]," ends the list;
  // the leaves hold no arrays of their own.
  leaves = leaves.substr(leaves.find("\"leaves\":") + 9);
  leaves = leaves.substr(0, leaves.find("],") + 1);
  const std::string rest = jcs::Marshal(ledger::InputsJSON(make({}))).value();
  const std::string head = rest.substr(0, rest.size() - 1);  // without the closing brace
  struct Case {
    const char* name;
    std::string text;
  };
  // The head has the totals of an empty day and lacks its closing brace, so each case appends
  // members and closes the object. No result is spelled out; the two readers only have to agree.
  // In the first case the final empty list must also discard what was summarized from the list
  // before it. The last case puts a copy of the latest leaf in front of all five.
  const Case cases[] = {
      {"leaves given twice", head + ",\"leaves\":" + leaves + ",\"LEAVES\":[]}"},
      {"leaves then null", head + ",\"leaves\":" + leaves + ",\"leaves\":null}"},
      {"a null leaf", head + ",\"leaves\":[null]}"},
      {"leaves not a list", head + ",\"leaves\":{}}"},
      {"a leaf not an object", head + ",\"leaves\":[1]}"},
      {"a kind not a text", head + ",\"leaves\":[{\"kind\":true}]}"},
      {"a syntax error after a type error", head + ",\"leaves\":[{\"kind\":true}],}"},
      {"out of order", head + ",\"leaves\":[" +
                           leaves.substr(leaves.rfind('{'), leaves.size() - leaves.rfind('{') - 1) + "," +
                           leaves.substr(1) + "}"},
  };
  for (const Case& c : cases) {
    Inputs full, summarized;
    std::string fullResult, summarizedResult;
    if (auto doc = json::Parse(c.text); !doc) {
      // Neither decoder runs on a text that does not parse, so both results are the parser's
      // message.
      fullResult = summarizedResult = doc.error().message();
    } else {
      platform::Status a = ledger::DecodeInputs(*doc, full);
      fullResult = a ? errorOf(full.Check()) : a.error().message();
      platform::Status b = ledger::DecodeInputsForCheck(*doc, summarized);
      summarizedResult = b ? errorOf(summarized.Check()) : b.error().message();
    }
    EXPECT_EQ(summarizedResult, fullResult) << c.name;
  }
}

// Leaves the service would not write but that mean the same (names in other
// letter case, escapes, a null, an unknown member, a member given twice, a
// time split over two members) sum up to the same day as the usual form.
TEST(DecodeInputsForCheck, LeavesInAnyEquivalentFormSumUpAlike) {
  const std::string text = jcs::Marshal(ledger::InputsJSON(make(sampleLeaves()))).value();
  const std::pair<std::string, std::string> cases[] = {
      {R"("kind":"revoked")", R"("KIND":"revoked")"},
      {R"("approval_number":"VA-2")", R"("approval_number":"\u0056A-2")"},
      {R"("subject":"stats:2024-01-04")", R"("subject":"x","subject":"stats:2024-01-04")"},
      {R"("approval_number":"VA-3")", R"("approval_number":null,"approval_number":"VA-3","note":1)"},
      {R"("signed_at":"2024-01-05T09:00:00Z")", R"("signed_at":"2024-01-05","at":"T09:00:00Z")"},
  };
  for (const auto& [from, to] : cases) {
    std::string edited = text;
    ASSERT_NE(edited.find(from), std::string::npos) << from;
    edited.replace(edited.find(from), from.size(), to);
    const json::Document doc = json::Parse(edited).value();
    Inputs full, summarized;
    ASSERT_EQ(errorOf(ledger::DecodeInputs(doc, full)), "ok") << to;
    EXPECT_EQ(errorOf(full.Check()), "ok") << to;
    ASSERT_EQ(errorOf(ledger::DecodeInputsForCheck(doc, summarized)), "ok") << to;
    EXPECT_EQ(errorOf(summarized.Check()), "ok") << to;
  }
}

// A large day is summarized in runs of leaves on several threads: order
// across the runs' seams, the first unknown kind and the first failing leaf
// come out as one pass over the leaves gives them.
TEST(DecodeInputsForCheck, LargeDayReadInRunsAsInOnePass) {
  std::vector<Leaf> leaves;
  // Times are equal, so the approval number alone sets the order. The zero padding makes text
  // order follow the numbers; without it "VA-10" would sort before "VA-2".
  for (int i = 0; i < 10000; ++i) leaves.push_back(issued(fmt::format("VA-{:05}", i), "2024-01-05T09:00:00Z"));
  const Inputs good = make(leaves);
  // Exchanges leaf a with the next one, so 9998 swaps the last two of 10000. The index is captured
  // by value because the returned edit outlives the call.
  const auto swap = [](std::size_t a) { return [a](Inputs& in) { std::swap(in.Leaves[a], in.Leaves[a + 1]); }; };
  struct Case {
    const char* name;
    std::function<void(Inputs&)> edit;
    std::vector<std::pair<std::string, std::string>> replace;  // on the written text
  };
  // With two faults the one earlier in the list must be reported, whichever thread finishes first:
  // audit-a at leaf 5000, not audit-b at 9000. The bad leaves hold a number at 5000 and true at
  // 9000, so the type named in the message shows which leaf was reported.
  const Case cases[] = {
      {"in order", [](Inputs&) {}, {}},
      {"swapped across a seam", swap(4095), {}},
      {"swapped inside the last run", swap(9998), {}},
      {"swapped at the start", swap(0), {}},
      {"unknown kinds in two runs",
       [](Inputs& in) {
         in.Leaves[9000].Kind = "audit-b";
         in.Leaves[5000].Kind = "audit-a";
       },
       {}},
      {"bad leaves in two runs",
       [](Inputs&) {},
       {{R"("approval_number":"VA-09000")", R"("approval_number":true)"}, {R"("VA-05000")", "5000"}}},
  };
  for (const Case& c : cases) {
    Inputs in = good;
    c.edit(in);
    std::string text = jcs::Marshal(ledger::InputsJSON(in)).value();
    for (const auto& [from, to] : c.replace) text.replace(text.find(from), from.size(), to);
    const json::Document doc = json::Parse(text).value();
    Inputs full, summarized;
    platform::Status a = ledger::DecodeInputs(doc, full);
    const std::string fullResult = a ? errorOf(full.Check()) : a.error().message();
    platform::Status b = ledger::DecodeInputsForCheck(doc, summarized);
    EXPECT_EQ(b ? errorOf(summarized.Check()) : b.error().message(), fullResult) << c.name;
  }
}

TEST(InputsCheck, AnchorDayMemberMatchesWithoutCase) {
  Inputs in = make(sampleLeaves(), "2024-01-05", R"({"DAY":"2024-01-05","Other":1})");
  EXPECT_EQ(errorOf(in.Check()), "ok");
}

TEST(InputsCheck, ImpossibleDayFailsAfterTheAnchorCheck) {
  Inputs in = make(sampleLeaves());
  in.Day = "2024-02-30";
  EXPECT_EQ(errorOf(in.Check()), "the anchor body does not belong to this day");
  // Now the body agrees with the impossible day, so the date itself is reported. AnchorSHA256
  // still belongs to the old body, which shows that the date is checked before that hash.
  in.AnchorBody = R"({"day":"2024-02-30"})";
  const std::string got = errorOf(in.Check());
  EXPECT_TRUE(got.starts_with("day \"2024-02-30\": ")) << got;
}

TEST(InputsCheck, DescendingTimes) {
  Inputs in = make({issued("VA-1", "2024-01-05T09:00:00Z"), issued("VA-2", "2024-01-05T10:00:00Z")});
  std::swap(in.Leaves[0], in.Leaves[1]);
  Inputs totalsCanonical = in;
  EXPECT_EQ(errorOf(totalsCanonical.Check()), "the leaves are not in the canonical order");

  // Totals computed over the file's own order.
  const std::string root = ledger::Root(ledger::hashes(in.Leaves));
  in.MerkleRoot = platform::HexEncode(root);
  in.Digest = ledger::Digest(crypto::Sha256(in.AnchorBody), root);
  // These totals agree with each other and with the order in the file, but Check sorts the leaves
  // before it computes the root, so the mismatch shows there before the order is looked at.
  EXPECT_EQ(errorOf(in.Check()), "merkle_root does not match the leaves");
}

}  // namespace
