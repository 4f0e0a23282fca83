/*
 * Exercises the reading of play batches and the small vocabulary checks beside it. ParseBatch
 * takes a whole body and either fails with an exact message or returns a batch with its events.
 * EventReader reads events one at a time and must agree with DecodeEventElement run on a fresh
 * event. The vocabulary tests fix which refusal codes, approval numbers and digests count as well
 * formed.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "pop/batch.h"
#include "pop/vocabulary.h"

namespace {

// A body that must fail, the exact message it must give, and a name that identifies the row when a
// check fails.
struct RefusedBody {
  const char* name;
  std::string body;
  std::string message;
};

// Three kinds of failure are covered: text that is not one complete JSON value, a member of the
// wrong type or range, and a document whose schema is not exactly velmo.pop/1. Messages are
// compared in full, so rewording one in the parser means changing it here.
TEST(ParseBatch, RefusesWhatIsNotAPlayBatch) {
  // The member path in a message names no array position: a bad seq in the first event is reported
  // as events.seq. An element that is itself of the wrong type is reported against events of
  // Batch. The integer 9223372036854775808 is one more than a signed 64-bit value can hold.
  const RefusedBody cases[] = {
      {"schema in capitals", R"({"schema":"VELMO.POP/1"})", "batch body: not a velmo.pop/1 batch"},
      {"version 2", R"({"schema":"velmo.pop/2","events":[]})", "batch body: not a velmo.pop/1 batch"},
      {"no schema", R"({"events":[]})", "batch body: not a velmo.pop/1 batch"},
      {"schema with a trailing space", R"({"schema":"velmo.pop/1 "})", "batch body: not a velmo.pop/1 batch"},
      {"null document", "null", "batch body: not a velmo.pop/1 batch"},
      {"fractional duration", R"({"schema":"velmo.pop/1","events":[{"kind":"play","duration_ms":1500.5}]})",
       "batch body: json: member \"events.duration_ms\" of Event: expected an integer in range, found 1500.5"},
      {"sequence as a string", R"({"schema":"velmo.pop/1","events":[{"seq":"1"}]})",
       "batch body: json: member \"events.seq\" of Event: expected an integer, found a string"},
      {"sequence beyond 64 bits", R"({"schema":"velmo.pop/1","events":[{"seq":9223372036854775808}]})",
       "batch body: json: member \"events.seq\" of Event: expected an integer in range, found 9223372036854775808"},
      {"screen as a string", R"({"schema":"velmo.pop/1","events":[{"screen":"off"}]})",
       "batch body: json: member \"events.screen\" of Event: expected an object, found a string"},
      {"power as a bool", R"({"schema":"velmo.pop/1","events":[{"screen":{"power":false}}]})",
       "batch body: json: member \"events.screen.power\" of Screen: expected a string, found true or false"},
      {"event as a number", R"({"schema":"velmo.pop/1","events":[1]})",
       "batch body: json: member \"events\" of Batch: expected an object, found a number"},
      {"events as an object", R"({"schema":"velmo.pop/1","events":{}})",
       "batch body: json: member \"events\" of Batch: expected an array, found an object"},
      {"array document", R"([])", "batch body: json: Batch: expected an object, found an array"},
      {"two documents", R"({"schema":"velmo.pop/1"} {"schema":"velmo.pop/1"})",
       "batch body: invalid character '{' after top-level value"},
      {"empty body", "", "batch body: unexpected end of JSON input"},
      {"cut body", R"({"schema":"velmo.pop/1","events":[)", "batch body: unexpected end of JSON input"},
  };
  for (const RefusedBody& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<pop::Batch> b = pop::ParseBatch(c.body);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(), c.message);
  }
}

// Leniency applies to member names and extras, not to the schema value: Schema and BATCH_SEQ match
// whatever their case, and unknown members are skipped, in the screen object as well as in the
// event.
TEST(ParseBatch, ReadsLeniently) {
  // White space surrounds the document on both sides. The newline and tab come from a separate
  // ordinary literal, since a raw one would keep the backslashes as text.
  platform::Result<pop::Batch> b = pop::ParseBatch(R"( {"Schema":"velmo.pop/1","device":"x","BATCH_SEQ":7,
      "events":[{"kind":"play","seq":1,"approval_number":"VLX-2024-000001","play_id":"p1","duration_ms":15000,
                 "start":"s","end":"e","slot":"","media_sha256":"m","structure":"ST-1","screen":{"power":"off","x":1},
                 "extra":"ignored","seq":2},
                {"kind":"tamper","at":"2024-06-10T10:00:00Z","screen":null},
                {"kind":"reject","code":"REVOKED"},
                null]} )"
                                                   "\n\t");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->Schema, "velmo.pop/1");
  EXPECT_EQ(b->BatchSeq, 7);
  // The null element counts, so positions in Events match those in the array. The indexing below
  // relies on this size.
  ASSERT_EQ(b->Events.size(), 4u);
  const pop::Event& p = b->Events[0];
  EXPECT_EQ(p.Kind, "play");
  EXPECT_EQ(p.Seq, 2);  // the later of two equal members wins
  EXPECT_EQ(p.ApprovalNumber, "VLX-2024-000001");
  EXPECT_EQ(p.PlayID, "p1");
  EXPECT_EQ(p.DurationMS, 15000);
  EXPECT_EQ(p.Start, "s");
  EXPECT_EQ(p.End, "e");
  EXPECT_EQ(p.MediaSHA256, "m");
  EXPECT_EQ(p.Structure, "ST-1");
  ASSERT_TRUE(p.Screen.has_value());
  EXPECT_EQ(p.Screen->Power, "off");
  EXPECT_EQ(b->Events[1].At, "2024-06-10T10:00:00Z");
  // A null screen reads the same as a missing one.
  EXPECT_FALSE(b->Events[1].Screen.has_value());
  EXPECT_EQ(b->Events[2].Code, "REVOKED");
  EXPECT_EQ(b->Events[3].Kind, "");  // a null event is an empty one, ignored by counting
}

// One reader for many events gives each what a fresh record gives: nothing
// of an earlier event stays in a later one that lacks the member.
TEST(EventReader, EachEventAsIfReadAlone) {
  // The first event fills every member that describe prints, so anything left over shows up in the
  // sparse events after it. Its play_id is long enough to need heap storage in common std::string
  // implementations, which covers reuse of that buffer as well.
  const std::string text = R"([
      {"kind":"play","seq":2,"approval_number":"VLX-2024-000001","play_id":"a-play-id-longer-than-sso",
       "duration_ms":15000,"start":"2024-06-10T10:00:00Z","end":"2024-06-10T10:00:15Z","slot":"gov",
       "media_sha256":"m","structure":"ST-1","screen":{"power":"off"},"code":"C","at":"2024-06-10T10:00:00Z"},
      {"kind":"play"},
      null,
      {"kind":"reject","code":"REVOKED","screen":null},
      {"Kind":"tamper","SCREEN":{"power":"on"}}])";
  // Flattens an event into one line for comparison. A member added to Event must be added here
  // too, or a leftover value in it would go unnoticed. A screen with an empty power prints as
  // screen:, which differs from no screen at all.
  const auto describe = [](const pop::Event& e) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", e.Kind, e.At, e.ApprovalNumber, e.PlayID, e.DurationMS,
                       e.Code, e.Seq, e.Start, e.End, e.Slot, e.MediaSHA256, e.Structure,
                       e.Screen ? "screen:" + e.Screen->Power : "no screen");
  };
  const platform::Result<json::Document> doc = json::Parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  // Declared outside the loop on purpose: the test is about one reader carried across all the
  // events, and the failing document below uses it again.
  pop::EventReader reader;
  std::size_t n = 0;
  for (const json::Value& item : doc->root().items()) {
    pop::Event fresh;
    ASSERT_TRUE(pop::DecodeEventElement(item, json::Where{"pop.Batch"}, fresh));
    const platform::Result<const pop::Event*> reused = reader.Read(item, json::Where{"pop.Batch"});
    ASSERT_TRUE(reused) << reused.error().message();
    EXPECT_EQ(describe(**reused), describe(fresh)) << "event " << n;
    ++n;
  }
  // Shows that the loop really visited all five elements, the null included.
  EXPECT_EQ(n, 5u);
  // A valid event, then a number, then an event with a bad seq. The reader must give the same
  // outcome and message as a lone decode each time, so an earlier error must not leak into the
  // next read. For successes only the outcome is compared here.
  const platform::Result<json::Document> bad = json::Parse(R"([{"kind":"play"},1,{"seq":"x"}])");
  ASSERT_TRUE(bad);
  for (const json::Value& item : bad->root().items()) {
    pop::Event fresh;
    const platform::Status alone = pop::DecodeEventElement(item, json::Where{"pop.Batch"}, fresh);
    const platform::Result<const pop::Event*> reused = reader.Read(item, json::Where{"pop.Batch"});
    EXPECT_EQ(reused ? std::string("ok") : reused.error().message(),
              alone ? std::string("ok") : alone.error().message());
  }
}

// Missing events and null events both give an empty list, not an error.
TEST(ParseBatch, SchemaAloneIsABatchWithoutEvents) {
  platform::Result<pop::Batch> b = pop::ParseBatch(R"({"schema":"velmo.pop/1"})");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->Events.empty());
  b = pop::ParseBatch(R"({"schema":"velmo.pop/1","events":null})");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->Events.empty());
}

TEST(Vocabulary, RefusalCodesAreExact) {
  for (const char* code : {"NO_SIGNATURE", "BAD_SIGNATURE", "HASH_MISMATCH", "EXPIRED_APPROVAL", "REVOKED"})
    EXPECT_TRUE(pop::IsRefusalCode(code)) << code;
  // Near misses: wrong case, a trailing space, the empty string, and EXPIRED, which is only the
  // beginning of a valid code.
  for (const char* code : {"revoked", "REVOKED ", "", "EXPIRED", "OK"}) EXPECT_FALSE(pop::IsRefusalCode(code)) << code;
}

TEST(Vocabulary, ApprovalNumberPattern) {
  EXPECT_TRUE(pop::IsApprovalNumber("VLX-2024-000123"));
  // Covers wrong case, five and seven digits in the last group, a letter in the year, other
  // separators and stray white space. The last entry uses Arabic-Indic digits, which are digits in
  // Unicode but must not count here.
  for (const char* bad : {"vlx-2024-000123", "VLX-2024-00012", "VLX-2024-0001234", "VLX-202A-000123", "VLX_2024_000123",
                          "VLX-2024-000123\n", " VLX-2024-000123", "", "VLX-2024-٠٠٠١٢٣"})
    EXPECT_FALSE(pop::IsApprovalNumber(bad)) << bad;
}

TEST(Vocabulary, DigestPattern) {
  EXPECT_TRUE(pop::IsDigestHex(std::string(64, '0')));
  EXPECT_TRUE(pop::IsDigestHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(pop::IsDigestHex(std::string(63, 'a')));
  EXPECT_FALSE(pop::IsDigestHex(std::string(65, 'a')));
  EXPECT_FALSE(pop::IsDigestHex(std::string(64, 'A')));
  EXPECT_FALSE(pop::IsDigestHex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(pop::IsDigestHex(std::string(63, 'a') + "\n"));
  // A long text is refused at once, whatever it holds.
  EXPECT_FALSE(pop::IsDigestHex(std::string(10'000'000, 'a')));
  // Every byte value, at the first and last place of a word of eight and of
  // the text: the check reads eight characters at a time.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The expected answer is worked out one character at a time, independently of the code under
    // test. Bytes from 128 up fall outside both ranges whether char is signed or not.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Positions 0 and 7 are the ends of the first word, 8 starts the second, and 63 ends the last.
    // The other characters are all valid, so the byte under test alone decides the result.
    for (std::size_t at : {0, 7, 8, 63}) {
      std::string text(64, '5');
      text[at] = c;
      EXPECT_EQ(pop::IsDigestHex(text), hex) << "byte " << b << " at " << at;
    }
  }
}

}  // namespace
