/*
 * Feeds JSON text to Parse and checks either the Manifest that comes back or the error text. Parse
 * works in two passes: the first looks at the format and the counting rule alone, the second
 * decodes the whole document strictly and rejects member names it does not know. An unrecognised
 * identifier gives an error tagged kUnknownFormatTag, while the other failures tested here start
 * with "manifest: " and lack that tag. The last tests settle name matching, duplicates, null, free
 * map keys and trailing white space.
 */
#include "evidence/manifest.h"

#include <string>

#include <gtest/gtest.h>

namespace evidence {
namespace {

// A manifest that uses every record once.
const std::string kFull = R"({
  "format": "velmo.evidence/1", "count_rule": "velmo.count/1", "env": "prod",
  "subject": {"kind": "accrual", "key": "k", "accruals": [1, 2], "structure": "S1", "from": "a", "to": "b", "until": "c"},
  "billable_tiers": ["mtls", "signed"],
  "structures": [{"code": "S1", "format": "F"}],
  "models": [{"code": "M", "default_milli": 1000, "values_milli": {"F": 0, "Wide Screen": 2500}}],
  "lines": [{"accrual_id": 7, "kind": "impression", "source_ref": "R-1", "structure": "S1",
             "created_at": "2024-05-02T00:00:00Z", "period_start": "p", "period_end": "q",
             "quantity_milli": 3000, "tariff_tiyn": 2500, "amount_tiyn": 8, "vat_tiyn": 1, "model": "M",
             "evidence": [{"approval": "A", "tier": "mtls", "plays": 3, "units_milli": 3000,
                           "first_hour": "2024-05-01T10:00:00Z", "last_hour": "2024-05-01T10:00:00Z"}],
             "trueup": false, "partial": ""}],
  "exclusions": [{"structure": "S1", "approval": "", "from": "x", "to": "y", "created_at": "z", "reason": "r"}],
  "batches": [{"id": 42, "device": "dev-1", "seq": 3, "sha256": "00", "received_at": "t", "day": "2024-05-01",
               "schema": "s", "tier": "mtls", "structure": "S1", "mark_before": 5, "cred_ref": "c",
               "signature": "sig", "file": "batches/42.json",
               "contrib": [{"hour": "2024-05-01T10:00:00Z", "approval": "A", "plays": 3}], "partial": true}],
  "batches_root": "ab",
  "seals": [{"day": "2024-05-01", "root": "r", "batch_count": 1, "body_sha256": "b", "file": "f", "proofs": "p", "ledger": "l"}],
  "keys": [{"ref": "c", "kind": "key", "device": "dev-1", "file": "keys/dev-1.pem"}],
  "approvals": [{"number": "N", "file": "f", "ledger_day": "d", "envelope_sha256": "e"}],
  "files": [{"path": "keys/dev-1.pem", "sha256": "aa", "bytes": 12}]
})";

// The strict decode refuses unknown names, so kFull also proves that each member name it uses is
// known. Lists are read with at(0), which throws on an empty list and fails the test, or with [0]
// after an assertion on the size, since [0] on an empty vector is undefined.
TEST(Parse, ReadsEveryRecord) {
  platform::Result<Manifest> m = Parse(kFull);
  ASSERT_TRUE(m) << m.error().message();
  // The extra parentheses are needed: without them the preprocessor would take the comma inside
  // the braces as a separator between macro arguments.
  EXPECT_EQ(m->Subject.Accruals, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(m->Lines.size(), 1u);
  EXPECT_EQ(m->Lines[0].AccrualID, 7);
  EXPECT_EQ(m->Lines[0].Evidence.at(0).UnitsM, 3000);
  ASSERT_EQ(m->Batches.size(), 1u);
  // The name "partial" has a different type in each record: text in a line, true or false in a
  // batch. This checks the batch's flag.
  EXPECT_TRUE(m->Batches[0].Partial);
  EXPECT_EQ(m->Batches[0].Contrib.at(0).Plays, 3);
  EXPECT_EQ(m->Batches[0].MarkBefore, 5);
  EXPECT_EQ(m->Seals.at(0).BodySHA256, "b");
  EXPECT_EQ(m->Keys.at(0).File, "keys/dev-1.pem");
  EXPECT_EQ(m->Approvals.at(0).EnvelopeSHA, "e");
  EXPECT_EQ(m->Files.at(0).Bytes, 12);
  // The name has its own entry, so its 2500 is returned and not the model's default of 1000. The
  // space in the key shows that keys need not look like identifiers.
  EXPECT_EQ(m->Models.at(0).Milli("Wide Screen"), 2500);
}

// The first pass judges the format before the counting rule, and both before anything else in the
// document. A document from another format therefore gets this error even when its remaining
// members would fail the strict decode. The message is the base text, a colon, then the value
// found and the value known.
TEST(Parse, FormatErrorsWrapTheBaseError) {
  struct Case {
    std::string doc;
    std::string message;
  };
  const Case cases[] = {
      {R"({"format": "velmo.evidence/2", "count_rule": "velmo.count/1"})",
       R"(unknown evidence format: format "velmo.evidence/2", this reader knows velmo.evidence/1)"},
      {R"({"format": "velmo.evidence/1", "count_rule": "velmo.count/2"})",
       R"(unknown evidence format: counting rule "velmo.count/2", this reader knows velmo.count/1)"},
      // Both unknown: the format is reported.
      {R"({"format": "x", "count_rule": "y"})",
       R"(unknown evidence format: format "x", this reader knows velmo.evidence/1)"},
      // Absent format: the empty text.
      {R"({"count_rule": "velmo.count/1"})",
       R"(unknown evidence format: format "", this reader knows velmo.evidence/1)"},
      // The format is judged before the strict decode sees the unknown member.
      {R"({"format": "velmo.evidence/0", "extra": 1})",
       R"(unknown evidence format: format "velmo.evidence/0", this reader knows velmo.evidence/1)"},
      // Compared byte for byte.
      {R"({"format": "VELMO.evidence/1", "count_rule": "velmo.count/1"})",
       R"(unknown evidence format: format "VELMO.evidence/1", this reader knows velmo.evidence/1)"},
      // Later duplicate wins in the first pass too.
      {R"({"format": "velmo.evidence/1", "format": "z", "count_rule": "velmo.count/1"})",
       R"(unknown evidence format: format "z", this reader knows velmo.evidence/1)"},
      // Control bytes are quoted with escapes.
      {"{\"format\": \"a\\nb\"}", R"(unknown evidence format: format "a\nb", this reader knows velmo.evidence/1)"},
  };
  for (const Case& c : cases) {
    platform::Result<Manifest> m = Parse(c.doc);
    ASSERT_FALSE(m) << c.doc;
    EXPECT_EQ(m.error().message(), c.message) << c.doc;
    // The tag must survive the added detail, so that callers can recognise this failure by its tag
    // without comparing message text.
    EXPECT_TRUE(m.error().Is(kUnknownFormatTag)) << c.doc;
  }
  // The base error alone has only the text that starts each message above.
  EXPECT_EQ(ErrUnknownFormat().message(), "unknown evidence format");
}

// Wrong syntax, wrong types and unknown members must stay distinguishable from an unknown format,
// so none of these errors may carry the tag. That holds even for a format or counting rule of the
// wrong type, which already fails in the first pass.
TEST(Parse, MalformedDocumentsAreNotUnknownFormats) {
  // Both identifiers without the enclosing braces, so that a case can append one more member. They
  // satisfy the first pass, which leaves the appended member as the cause of the failure.
  const std::string head = R"("format": "velmo.evidence/1", "count_rule": "velmo.count/1")";
  struct Case {
    std::string doc;
    std::string message;  // empty: only the "manifest: " prefix is checked
  };
  // Messages give the member path from the root, joined by dots and without array indexes, then
  // the type being decoded. For an unknown name the path stops at the enclosing member, as in
  // "batches.contrib" of Contribution; for a bad value it includes the member itself, as in
  // "lines.accrual_id" of Line. At the root an unknown name has no path at all. The integer
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"", ""},
      {"[1, 2]", "manifest: json: Manifest: expected an object, found an array"},
      {"\"velmo.evidence/1\"", "manifest: json: Manifest: expected an object, found a string"},
      {"{" + head + "} {}", ""},
      // The first pass already checks the types of the two identifiers.
      {R"({"format": 1})", "manifest: json: member \"format\" of Manifest: expected a string, found a number"},
      {R"({"format": "velmo.evidence/1", "count_rule": ["velmo.count/1"]})",
       "manifest: json: member \"count_rule\" of Manifest: expected a string, found an array"},
      {"{" + head + ", \"extra\": 1}", R"(manifest: json: Manifest: unknown member "extra")"},
      {"{" + head + R"(, "batches": [{"id": 1, "Devices": "x"}]})",
       R"(manifest: json: member "batches" of Batch: unknown member "Devices")"},
      {"{" + head + R"(, "batches": [{"contrib": [{"hour": "h", "minute": 1}]}]})",
       R"(manifest: json: member "batches.contrib" of Contribution: unknown member "minute")"},
      {"{" + head + R"(, "lines": [{"evidence": [{"tier": "mtls", "weight": 1}]}]})",
       R"(manifest: json: member "lines.evidence" of Evidence: unknown member "weight")"},
      {"{" + head + R"(, "subject": {"kind": "k", "owner": 1}})",
       R"(manifest: json: member "subject" of Subject: unknown member "owner")"},
      {"{" + head + R"(, "models": [{"code": "M", "default": 1}]})",
       R"(manifest: json: member "models" of Model: unknown member "default")"},
      {"{" + head + R"(, "seals": [{"day": "d", "note": ""}]})",
       R"(manifest: json: member "seals" of Seal: unknown member "note")"},
      {"{" + head + R"(, "keys": [{"ref": "r", "pem": ""}]})",
       R"(manifest: json: member "keys" of Key: unknown member "pem")"},
      {"{" + head + R"(, "files": [{"path": "p", "size": 1}]})",
       R"(manifest: json: member "files" of File: unknown member "size")"},
      {"{" + head + R"(, "approvals": [{"number": "n", "x": 1}]})",
       R"(manifest: json: member "approvals" of Approval: unknown member "x")"},
      {"{" + head + R"(, "exclusions": [{"structure": "s", "x": 1}]})",
       R"(manifest: json: member "exclusions" of Exclusion: unknown member "x")"},
      {"{" + head + R"(, "structures": [{"code": "s", "x": 1}]})",
       R"(manifest: json: member "structures" of Structure: unknown member "x")"},
      // Integers: no fraction, no exponent, within 64 bits.
      {"{" + head + R"(, "lines": [{"accrual_id": 1.5}]})",
       "manifest: json: member \"lines.accrual_id\" of Line: expected an integer in range, found 1.5"},
      {"{" + head + R"(, "batches": [{"id": 1e3}]})",
       "manifest: json: member \"batches.id\" of Batch: expected an integer in range, found 1e3"},
      {"{" + head + R"(, "files": [{"bytes": 9223372036854775808}]})",
       "manifest: json: member \"files.bytes\" of File: expected an integer in range, found 9223372036854775808"},
      {"{" + head + R"(, "models": [{"values_milli": {"F": 0.5}}]})",
       "manifest: json: member \"models.values_milli.F\" of Model: expected an integer in range, found 0.5"},
      {"{" + head + R"(, "models": [{"values_milli": []}]})",
       "manifest: json: member \"models.values_milli\" of Model: expected an object, found an array"},
      {"{" + head + R"(, "lines": [{"trueup": "yes"}]})",
       "manifest: json: member \"lines.trueup\" of Line: expected true or false, found a string"},
      {"{" + head + R"(, "lines": {}})",
       "manifest: json: member \"lines\" of Manifest: expected an array, found an object"},
      {"{" + head + R"(, "env": 1})", "manifest: json: member \"env\" of Manifest: expected a string, found a number"},
  };
  for (const Case& c : cases) {
    platform::Result<Manifest> m = Parse(c.doc);
    ASSERT_FALSE(m) << c.doc;
    EXPECT_FALSE(m.error().Is(kUnknownFormatTag)) << c.doc;
    EXPECT_TRUE(m.error().message().starts_with("manifest: ")) << m.error().message();
    // The empty text and the second object after the first pin down only the prefix, which leaves
    // the wording of those syntax errors open.
    if (!c.message.empty()) {
      EXPECT_EQ(m.error().message(), c.message) << c.doc;
    }
  }
}

// Both passes must match names alike: if the first were stricter about case, "COUNT_RULE" would
// read as absent and the document would be refused as an unknown format.
TEST(Parse, NamesMatchWithoutCaseAndLaterDuplicatesWin) {
  platform::Result<Manifest> m = Parse(R"({"Format": "velmo.evidence/1", "COUNT_RULE": "velmo.count/1",
      "Batches": [{"ID": 1, "id": 2, "Contrib": [{"HOUR": "h"}]}], "env": "a", "env": "b", "lines": null})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Format, "velmo.evidence/1");
  ASSERT_EQ(m->Batches.size(), 1u);
  // "ID" and "id" name the same field, so they count as duplicates: 1 is stored first, then 2
  // replaces it.
  EXPECT_EQ(m->Batches[0].ID, 2);
  EXPECT_EQ(m->Batches[0].Contrib.at(0).Hour, "h");
  EXPECT_EQ(m->Env, "b");
  // A null where a list belongs is no type error and gives an empty list, although an object in
  // the same place is refused.
  EXPECT_TRUE(m->Lines.empty());
}

// The keys of values_milli are data, not field names, so the rules for members do not apply: "A"
// and "a" are two entries, and no key is unknown. Only an exact repeat such as "B" replaces the
// earlier value.
TEST(Parse, ValuesMilliKeysAreFreeAndExact) {
  platform::Result<Manifest> m = Parse(R"({"format": "velmo.evidence/1", "count_rule": "velmo.count/1",
      "models": [{"code": "M", "default_milli": 1500,
                  "values_milli": {"A": 0, "a": 7, "unknown field?": 3, "B": 1, "B": 2, "N": null}}]})");
  ASSERT_TRUE(m) << m.error().message();
  const Model& model = m->Models.at(0);
  EXPECT_EQ(model.Milli("A"), 0);  // present with 0: not the default
  EXPECT_EQ(model.Milli("a"), 7);  // keys are not folded
  EXPECT_EQ(model.Milli("unknown field?"), 3);
  EXPECT_EQ(model.Milli("B"), 2);
  EXPECT_EQ(model.Milli("N"), 0);  // null stores 0 under the key
  // Only a key without an entry falls back to default_milli. The empty name gets no special
  // treatment: it has no entry here either.
  EXPECT_EQ(model.Milli("C"), 1500);
  EXPECT_EQ(model.Milli(""), 1500);
}

// White space may follow the closing brace, but a second value may not, as the "{} {}" style case
// among the malformed documents shows.
TEST(Parse, TrailingWhiteSpaceIsAccepted) {
  // An ordinary literal, because a raw string would pass the escapes on as backslashes and letters
  // instead of as real line breaks and tabs.
  EXPECT_TRUE(Parse("{\"format\": \"velmo.evidence/1\", \"count_rule\": \"velmo.count/1\"}\n\t \r\n"));
}

}  // namespace
}  // namespace evidence
