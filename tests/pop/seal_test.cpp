/*
 * Checks the chain that ties a received batch to the seal of its day. A BatchRow is written as
 * canonical JSON and hashed, the hashes are the leaves of a tree, and VerifyBatch follows a path
 * from one row to the root. A BatchProof carries the same facts as text; its Check also compares
 * the proof's root with the seal's. The remaining tests decode proofs, which is done leniently,
 * and seal bodies, which is done strictly, and fix the error messages. The helpers pathOf, dayOf
 * and proofFor build sound trees and proofs that the tests then alter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "json/json.h"
#include "platform/encoding.h"
#include "platform/time.h"
#include "pop/receipt_time.h"
#include "pop/seal.h"

namespace {

using platform::Instant;

// The result is unwrapped without a check, so the literals must be valid times.
Instant at(const char* text) { return platform::ParseRFC3339(text).value(); }

const std::string kSha(64, 'a');
// Well-formed hex of 64 characters, for cases where the form must pass but the value must differ
// from the root of the test's tree.
const std::string kRoot = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// ID and BatchSeq differ from row to row, 1 with 10 and 2 with 20, so each row gets its own leaf
// hash although owner, digest and time are the same.
pop::BatchRow row(std::int64_t id) { return pop::BatchRow{id, "dev-1", id * 10, kSha, at("2024-06-10T06:00:00Z")}; }

// Exactly six fractional digits and a literal Z are required. An offset of +00:00 is refused
// although it names the same instant, and so is a date that is not in the calendar.
TEST(ReceiptTime, SixDigitsAndZ) {
  EXPECT_TRUE(pop::IsReceiptTime("2024-06-10T04:00:00.123456Z"));
  EXPECT_FALSE(pop::IsReceiptTime("2024-06-10T04:00:00.12345Z"));
  EXPECT_FALSE(pop::IsReceiptTime("2024-06-10T04:00:00.123456+00:00"));
  EXPECT_FALSE(pop::IsReceiptTime("2024-06-10T04:00:00Z"));
  EXPECT_FALSE(pop::IsReceiptTime("2024-02-30T04:00:00.123456Z"));
}

TEST(BatchRow, CanonicalForm) {
  pop::BatchRow r{1, "dev-1", 7, kSha, at("2024-06-10T11:00:00+05:00")};
  // Members are in alphabetical order, and the time is turned into UTC: 11:00 at +05:00 becomes
  // 06:00. The hash is taken over exactly this text, so a change to its form would change the leaf
  // hashes.
  const std::string want =
      R"({"batch_id":1,"batch_seq":7,"owner":"dev-1","received_at":"2024-06-10T06:00:00.000000Z","sha256":")" + kSha +
      R"("})";
  EXPECT_EQ(r.Canonical().value(), want);
  EXPECT_EQ(r.Hash(), crypto::Sha256(want));

  r.ReceivedAt = at("2024-06-10T06:00:00.123456789Z");
  // Digits past the microsecond are cut, not rounded: .123456789 would otherwise become .123457.
  EXPECT_NE(r.Canonical().value().find(R"("received_at":"2024-06-10T06:00:00.123456Z")"), std::string::npos);
  r.ReceivedAt = at("1999-12-31T23:59:59.000001Z");
  EXPECT_NE(r.Canonical().value().find(R"("received_at":"1999-12-31T23:59:59.000001Z")"), std::string::npos);

  // The digest is hashed as stored, and texts are escaped canonically.
  r = pop::BatchRow{-5, "d\xC3\xA9v\t\x01\"/", 0, "ABC", at("2024-06-10T06:00:00Z")};
  // The two bytes of the accented letter pass through unchanged, the tab gets its short escape,
  // the control byte 01 gets the four-digit form, and the slash is not escaped.
  EXPECT_EQ(r.Canonical().value(),
            "{\"batch_id\":-5,\"batch_seq\":0,\"owner\":\"d\xC3\xA9v\\t\\u0001\\\"/\","
            "\"received_at\":\"2024-06-10T06:00:00.000000Z\",\"sha256\":\"ABC\"}");
}

TEST(BatchRow, WithoutCanonicalFormHashesToZeros) {
  // Canonical JSON numbers must be exact as doubles, which holds for every integer up to 2^53. The
  // limit itself is allowed with either sign.
  constexpr std::int64_t kLimit = std::int64_t{1} << 53;
  // Hash has no way to return an error, so a row that cannot be written gives 32 zero bytes. The
  // reason is available from Canonical.
  const std::string zeros(32, '\0');
  for (std::int64_t id : {kLimit, -kLimit}) {
    pop::BatchRow r = row(1);
    r.ID = id;
    EXPECT_TRUE(r.Canonical().has_value()) << id;
    EXPECT_NE(r.Hash(), zeros);
  }
  pop::BatchRow r = row(1);
  // 9007199254740992 + 1, the first integer past the limit.
  r.ID = kLimit + 1;
  EXPECT_EQ(r.Canonical().error().message(), "jcs: integer 9007199254740993 is beyond 2^53");
  EXPECT_EQ(r.Hash(), zeros);
  r = row(1);
  r.BatchSeq = -kLimit - 1;
  EXPECT_EQ(r.Hash(), zeros);
  r = row(1);
  // The byte FF does not occur in UTF-8, so this owner cannot be written as JSON text.
  r.Owner = "\xFF";
  EXPECT_EQ(r.Canonical().error().message(), "jcs: string is not valid UTF-8");
  EXPECT_EQ(r.Hash(), zeros);
}

// The path of leaf i in a tree over `leaves`, built the way the tree is shaped.
std::vector<ledger::Step> pathOf(const std::vector<std::string>& leaves, std::size_t i) {
  // A lone leaf is the root of its own tree and needs no steps.
  if (leaves.size() <= 1) return {};
  // k becomes the largest power of two below the number of leaves: 5 leaves split into 4 and 1, 7
  // into 4 and 3, 4 into 2 and 2. It must split the way ledger::Root does, or the paths would not
  // lead to the root.
  std::size_t k = 1;
  while (2 * k < leaves.size()) k *= 2;
  const std::vector<std::string> left(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(k));
  const std::vector<std::string> right(leaves.begin() + static_cast<std::ptrdiff_t>(k), leaves.end());
  std::vector<ledger::Step> path;
  if (i < k) {
    // The recursion comes first and the sibling at this level is appended after it, because a path
    // is read from the leaf upwards. In a tree of 5, leaf 4 has one step, the root of the first
    // four on its left, while leaf 1 has three.
    path = pathOf(left, i);
    path.push_back({"right", platform::HexEncode(ledger::Root(right))});
  } else {
    path = pathOf(right, i - k);
    path.push_back({"left", platform::HexEncode(ledger::Root(left))});
  }
  return path;
}

// rows[i] and hashes[i] belong together. The hashes and the root are raw bytes; they become hex
// only in paths and proofs.
struct Day {
  std::vector<pop::BatchRow> rows;
  std::vector<std::string> hashes;
  std::string root;
};

Day dayOf(std::size_t n) {
  Day d;
  for (std::size_t i = 0; i < n; ++i) {
    d.rows.push_back(row(static_cast<std::int64_t>(i) + 1));
    d.hashes.push_back(d.rows.back().Hash());
  }
  d.root = ledger::Root(d.hashes);
  return d;
}

TEST(VerifyBatch, EveryRowOfADayLeadsToTheRoot) {
  // The sizes cover a lone row, a full tree of two, and trees in which the last row has a shorter
  // path than the first.
  for (std::size_t n : {1u, 2u, 3u, 5u, 7u}) {
    const Day d = dayOf(n);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << n << " rows, row " << i);
      const std::vector<ledger::Step> path = pathOf(d.hashes, i);
      EXPECT_TRUE(pop::VerifyBatch(d.rows[i], path, d.root));
      // Path and root stay correct while one field of the row changes, so the refusal has to come
      // from the row's own hash.
      pop::BatchRow changed = d.rows[i];
      changed.BatchSeq += 1;
      EXPECT_FALSE(pop::VerifyBatch(changed, path, d.root));
      changed = d.rows[i];
      // The times here have no fraction, so adding less than 1000 nanoseconds would be cut off in
      // the canonical form and leave the hash as it was.
      changed.ReceivedAt.nanos += 1000;  // a microsecond later
      EXPECT_FALSE(pop::VerifyBatch(changed, path, d.root));
    }
  }
}

// Makes a proof for row i that passes Check against the root in hex. Index counts from 0 while
// BatchID counts from 1, so row 4 has ID 5. i must be below the number of rows.
pop::BatchProof proofFor(const Day& d, std::size_t i) {
  pop::BatchProof p;
  p.V = 1;
  p.Day = "2024-06-10";
  p.BatchID = d.rows[i].ID;
  p.Owner = d.rows[i].Owner;
  p.BatchSeq = d.rows[i].BatchSeq;
  p.SHA256 = d.rows[i].SHA256;
  p.ReceivedAt = pop::FormatMicros(d.rows[i].ReceivedAt);
  p.Index = static_cast<std::int64_t>(i);
  p.BatchCount = static_cast<std::int64_t>(d.rows.size());
  p.Path = pathOf(d.hashes, i);
  p.Root = platform::HexEncode(d.root);
  return p;
}

TEST(BatchProof, Check) {
  const Day d = dayOf(5);
  const std::string sealRoot = platform::HexEncode(d.root);
  // Row 4 has a path of one step and row 1 a path of three. Both must pass first, or the failures
  // below would prove nothing.
  ASSERT_TRUE(proofFor(d, 4).Check(sealRoot).has_value());
  ASSERT_TRUE(proofFor(d, 1).Check(sealRoot).has_value());

  struct Case {
    const char* name;
    // Null in rows where only the seal's root differs.
    std::function<void(pop::BatchProof&)> change;
    std::string sealRoot;
    std::string message;
  };
  // The same bytes as sealRoot in other letters, to show that the two roots are compared as text.
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  const std::string upper = [&] {
    std::string s = sealRoot;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // The messages stand in the order of the checks: the time, then the two roots, then the path. A
  // proof with two faults gets the earlier message.
  const char* kTime = "received_at is not a UTC time with microseconds";
  const char* kOtherRoot = "the proof is for another root than the seal's";
  const char* kNoPath = "the path does not lead from the batch to the root";
  // The cases start from row 4, whose path has a single step, so editing Path[0] spoils the whole
  // path. In the last case both roots lose the same first byte; they still agree as text, and the
  // refusal comes from the path.
  const std::vector<Case> cases = {
      {"three fractional digits", [](pop::BatchProof& p) { p.ReceivedAt = "2024-06-10T06:00:00.000Z"; }, sealRoot,
       kTime},
      {"an offset", [](pop::BatchProof& p) { p.ReceivedAt = "2024-06-10T11:00:00.000000+05:00"; }, sealRoot, kTime},
      {"nine fractional digits", [](pop::BatchProof& p) { p.ReceivedAt = "2024-06-10T06:00:00.000000000Z"; }, sealRoot,
       kTime},
      {"no date", [](pop::BatchProof& p) { p.ReceivedAt = ""; }, sealRoot, kTime},
      {"30 February", [](pop::BatchProof& p) { p.ReceivedAt = "2024-02-30T06:00:00.000000Z"; }, sealRoot, kTime},
      {"a bad time before a bad root", [](pop::BatchProof& p) { p.ReceivedAt = "x"; }, "zz", kTime},
      {"a seal root that is not hex", nullptr, "zz", kOtherRoot},
      {"the proof's root in capitals", [&](pop::BatchProof& p) { p.Root = upper; }, sealRoot, kOtherRoot},
      {"another root", [&](pop::BatchProof& p) { p.Root = kRoot; }, sealRoot, kOtherRoot},
      {"a seal root in capitals", nullptr, upper, kOtherRoot},
      {"another row, same root", [](pop::BatchProof& p) { p.BatchID += 1; }, sealRoot, kNoPath},
      {"another instant, same root", [](pop::BatchProof& p) { p.ReceivedAt = "2024-06-10T06:00:00.000001Z"; }, sealRoot,
       kNoPath},
      {"a path step cut short", [](pop::BatchProof& p) { p.Path[0].Hash.pop_back(); }, sealRoot, kNoPath},
      {"a side with a capital", [](pop::BatchProof& p) { p.Path[0].Side = "Left"; }, sealRoot, kNoPath},
      {"no path", [](pop::BatchProof& p) { p.Path.clear(); }, sealRoot, kNoPath},
      {"a seal root of 31 bytes", [&](pop::BatchProof& p) { p.Root = sealRoot.substr(2); }, sealRoot.substr(2),
       kNoPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pop::BatchProof p = proofFor(d, 4);
    if (c.change) c.change(p);
    platform::Status st = p.Check(c.sealRoot);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
  }
  // A step hash in capitals is the same hash.
  pop::BatchProof p = proofFor(d, 4);
  // This is unlike the roots, where letter case matters. The sides are left alone, since "Left" is
  // refused above.
  for (ledger::Step& s : p.Path)
    for (char& c : s.Hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(p.Check(sealRoot).has_value());
}

TEST(BatchProof, DecodesLeniently) {
  // Names in any letter case are taken, and unknown members are skipped both at the top and inside
  // a step. Values are stored without judging them: "ab", "00" and "r" are no SHA-256 digests, and
  // finding that out is left to Check.
  const char* text = R"({"V":1,"DAY":"2024-06-10","batch_id":3,"owner":"dev-1","batch_seq":30,"sha256":"ab",
    "received_at":"2024-06-10T06:00:00.000000Z","index":2,"batch_count":5,"extra":[1,2],
    "path":[{"side":"left","HASH":"00"},{"Side":"right","hash":"11","x":0}],"root":"r"})";
  const json::Document doc = json::Parse(text).value();
  pop::BatchProof p;
  ASSERT_TRUE(pop::DecodeBatchProof(doc, {"pop.BatchProof", ""}, p).has_value());
  EXPECT_EQ(p.V, 1);
  EXPECT_EQ(p.Day, "2024-06-10");
  EXPECT_EQ(p.BatchID, 3);
  EXPECT_EQ(p.Owner, "dev-1");
  EXPECT_EQ(p.BatchSeq, 30);
  EXPECT_EQ(p.SHA256, "ab");
  EXPECT_EQ(p.ReceivedAt, "2024-06-10T06:00:00.000000Z");
  EXPECT_EQ(p.Index, 2);
  EXPECT_EQ(p.BatchCount, 5);
  ASSERT_EQ(p.Path.size(), 2u);
  EXPECT_EQ(p.Path[0].Side, "left");
  EXPECT_EQ(p.Path[0].Hash, "00");
  EXPECT_EQ(p.Path[1].Side, "right");
  EXPECT_EQ(p.Root, "r");

  pop::BatchProof q;
  const json::Document wrongID = json::Parse(R"({"batch_id":"3"})").value();
  platform::Status st = pop::DecodeBatchProof(wrongID, {"pop.BatchProof", ""}, q);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "json: member \"batch_id\" of BatchProof: expected an integer, found a string");
  // An error inside the list names the members that lead to it, path.side, and the inner type
  // Step, but not the position in the list.
  const json::Document wrongSide = json::Parse(R"({"path":[{"side":1}]})").value();
  st = pop::DecodeBatchProof(wrongSide, {"pop.BatchProof", ""}, q);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "json: member \"path.side\" of Step: expected a string, found a number");
}

// The arguments are inserted as raw JSON, so a text has to bring its own quotes, and passing null
// gives a JSON null. `extra` goes just before the closing brace and must begin with a comma.
std::string sealBody(const std::string& extra = "", const std::string& v = "1",
                     const std::string& day = "\"2024-06-10\"", const std::string& root = "\"" + kRoot + "\"") {
  return "{\"v\":" + v + ",\"env\":\"prod\",\"day\":" + day +
         ",\"batch_count\":3,\"record_count\":120,\"root\":" + root + ",\"prev_seal_sha256\":\"" + kSha + "\"" + extra +
         "}";
}

TEST(ParseSealBody, ReadsAValidBody) {
  // White space around the object is allowed; the refusals below show that other text after it is
  // not.
  platform::Result<pop::SealBody> s = pop::ParseSealBody("\n " + sealBody() + " \n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->V, 1);
  EXPECT_EQ(s->Env, "prod");
  EXPECT_EQ(s->Day, "2024-06-10");
  EXPECT_EQ(s->BatchCount, 3);
  EXPECT_EQ(s->RecordCount, 120);
  EXPECT_EQ(s->Root, kRoot);
  EXPECT_EQ(s->PrevSealSHA256, kSha);

  // Members in any order; zero counts are counts.
  s = pop::ParseSealBody(R"({"root":")" + kRoot + R"(","prev_seal_sha256":")" + kSha +
                         R"(","record_count":0,"batch_count":0,"day":"2024-02-29","env":"e","v":1})");
  // 2024 is a leap year, so 29 February is a real day.
  ASSERT_TRUE(s.has_value()) << s.error().message();
}

TEST(ParseSealBody, Refusals) {
  const std::string prefix = "stats seal body: ";
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  // A body must be an object with the right members and types; after that the day, the version and
  // env, the counts and the hashes are checked in that order, and the first fault is reported. An
  // empty object is therefore refused as not version 1 and not for its missing day.
  const std::string notObject = prefix + "not a JSON object";
  const std::string notV1 = prefix + "not a version 1 stats seal";
  const std::string badDay = prefix + "bad day";
  const std::string negative = prefix + "negative count";
  const std::string notHex = prefix + "root and previous seal must be SHA-256 in hex";
  // Changes the first match only. `from` must occur in the text, because std::string::replace
  // throws when find returns npos.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Names must match by exact case here, unlike in a proof. The row with day twice and no env
  // still has seven members, so counting them is not enough to accept a body. 3.0 is refused
  // although its value is whole, and 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer can hold.
  const std::vector<Case> cases = {
      {"not JSON", "seal", notObject},
      {"empty", "", notObject},
      {"an array", "[]", notObject},
      {"a string", "\"x\"", notObject},
      {"a number", "1", notObject},
      {"text after the object", sealBody() + " x", notObject},
      {"two objects", sealBody() + sealBody(), notObject},
      {"a cut object", sealBody().substr(0, 20), notObject},
      {"null", "null", notV1},
      {"empty object", "{}", notV1},
      {"an eighth member", sealBody(",\"note\":\"x\""), notV1},
      {"no prev_seal_sha256", replace(sealBody(), ",\"prev_seal_sha256\":\"" + kSha + "\"", ""), notV1},
      {"Day capitalised", replace(sealBody(), "\"day\"", "\"Day\""), notV1},
      {"day twice and no env", replace(sealBody(), "\"env\":\"prod\"", "\"day\":\"2024-06-10\""), notV1},
      {"a type error before the member check passes", sealBody("", "\"1\""),
       prefix + "json: member \"v\" of SealBody: expected an integer, found a string"},
      {"a fractional count", replace(sealBody(), "\"batch_count\":3", "\"batch_count\":3.0"),
       prefix + "json: member \"batch_count\" of SealBody: expected an integer in range, found 3.0"},
      {"record count beyond 64 bits",
       replace(sealBody(), "\"record_count\":120", "\"record_count\":9223372036854775808"),
       prefix + "json: member \"record_count\" of SealBody: expected an integer in range, found 9223372036854775808"},
      {"env as a number", replace(sealBody(), "\"env\":\"prod\"", "\"env\":5"),
       prefix + "json: member \"env\" of SealBody: expected a string, found a number"},
      {"a type error before a bad day", replace(sealBody("", "\"1\""), "2024-06-10", "2024-02-30"),
       prefix + "json: member \"v\" of SealBody: expected an integer, found a string"},
      {"30 February", sealBody("", "1", "\"2024-02-30\""), badDay},
      {"no leading zeros", sealBody("", "1", "\"2024-6-1\""), badDay},
      {"a date-time", sealBody("", "1", "\"2024-06-10T00:00:00Z\""), badDay},
      {"null day", sealBody("", "1", "null"), badDay},
      {"a bad day before a bad version", sealBody("", "2", "\"2024-13-01\""), badDay},
      {"version 2", sealBody("", "2"), notV1},
      {"version null", sealBody("", "null"), notV1},
      {"empty env", replace(sealBody(), "\"env\":\"prod\"", "\"env\":\"\""), notV1},
      {"a bad version before a negative count", replace(sealBody("", "0"), "\"batch_count\":3", "\"batch_count\":-1"),
       notV1},
      {"negative batch count", replace(sealBody(), "\"batch_count\":3", "\"batch_count\":-1"), negative},
      {"negative record count", replace(sealBody(), "\"record_count\":120", "\"record_count\":-120"), negative},
      {"a negative count before a bad root",
       replace(sealBody("", "1", "\"2024-06-10\"", "\"x\""), "\"record_count\":120", "\"record_count\":-1"), negative},
      {"root in capitals", sealBody("", "1", "\"2024-06-10\"", "\"" + std::string(64, 'A') + "\""), notHex},
      {"root of 63 characters", sealBody("", "1", "\"2024-06-10\"", "\"" + std::string(63, 'a') + "\""), notHex},
      {"empty root", sealBody("", "1", "\"2024-06-10\"", "\"\""), notHex},
      {"bad previous seal", replace(sealBody(), kSha, "sha"), notHex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<pop::SealBody> s = pop::ParseSealBody(c.body);
    ASSERT_FALSE(s.has_value());
    // The whole message is compared, prefix included, so a row also fails if the body is refused
    // for another reason than the one it is about.
    EXPECT_EQ(s.error().message(), c.message);
  }
}

}  // namespace
