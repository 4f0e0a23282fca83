/*
 * Checks how json::ReadObject fills plain structs from parsed JSON: how names select fields, what
 * null and repeated members do, and which message a mismatch gives. Decode parses the text and
 * hands over a list tying each JSON name to a field of Record; DecodeStep does the same for the
 * nested Step objects.
 */
#include "json/decode.h"

#include <gtest/gtest.h>

namespace {

struct Step {
  std::string Side;
  std::string Hash;
};

// Passing the location on lets an error inside a step name its full path, such as "path.hash".
// Steps are read leniently even when the enclosing record is read strictly.
platform::Status DecodeStep(const json::Value& v, const json::Where& where, Step& s) {
  return json::ReadObject(v, where, json::Mode::kLenient, {json::Str("side", s.Side), json::Str("hash", s.Hash)});
}

struct Record {
  std::string Name;
  std::int64_t Count = 0;
  bool Flag = false;
  std::vector<Step> Path;
  std::optional<Step> Extra;
};

platform::Status Decode(std::string_view text, Record& r, json::Mode mode = json::Mode::kLenient) {
  auto doc = json::Parse(text);
  // A syntax error is returned before any field of the record is touched.
  if (!doc) return std::unexpected(doc.error());
  // Messages show this type name without the part before the dot, as "Record".
  const json::Where where{"test.Record", ""};
  return json::ReadObject(*doc, where, mode,
                          {json::Str("name", r.Name), json::Int("count", r.Count), json::Bool("flag", r.Flag),
                           json::List<Step>("path", r.Path, "[]test.Step", DecodeStep),
                           json::Optional<Step>("extra", r.Extra, DecodeStep)});
}

TEST(JsonDecode, LenientRules) {
  Record r;
  // Names match in any letter case, unknown members are skipped, and the null leaves Flag at its
  // default.
  ASSERT_TRUE(Decode(R"({"NAME":"a","name":"b","Count":7,"unknown":[1],"flag":null,"path":[{"SIDE":"left"}]})", r));
  EXPECT_EQ(r.Name, "b");  // the later member wins
  EXPECT_EQ(r.Count, 7);
  EXPECT_FALSE(r.Flag);
  ASSERT_EQ(r.Path.size(), 1u);
  EXPECT_EQ(r.Path[0].Side, "left");
  EXPECT_FALSE(r.Extra);

  Record exact;
  ASSERT_TRUE(Decode(R"({"name":"exact","NAME":"folded"})", exact));
  EXPECT_EQ(exact.Name, "folded");  // both select the member; the later wins

  Step folded;  // the long s folds to S, so it selects "side"; a Kelvin sign to K
  auto doc = json::Parse(
      "{\"\xC5\xBF"
      "IDE\":\"left\",\"hash\xE2\x84\xAA\":\"x\"}");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(DecodeStep(*doc, {"test.Step", ""}, folded));
  EXPECT_EQ(folded.Side, "left");
  // With the Kelvin sign folded, the second name reads "hashk", which is not "hash", so the field
  // stays empty.
  EXPECT_EQ(folded.Hash, "");

  Record null_keeps;
  ASSERT_TRUE(Decode(R"({"name":"a","name":null})", null_keeps));
  // A null does not clear what an earlier member stored.
  EXPECT_EQ(null_keeps.Name, "a");
}

TEST(JsonDecode, TypeErrors) {
  struct Case {
    std::string input;
    std::string want;
  };
  // 9223372036854775808 is one more than a 64-bit signed integer holds, so it is refused rather
  // than wrapped. The path in "path.hash" carries no array index.
  const Case cases[] = {
      {R"({"name":1})", "json: member \"name\" of Record: expected a string, found a number"},
      {R"({"count":1.5})", "json: member \"count\" of Record: expected an integer in range, found 1.5"},
      {R"({"count":9223372036854775808})",
       "json: member \"count\" of Record: expected an integer in range, found 9223372036854775808"},
      {R"({"count":"1"})", "json: member \"count\" of Record: expected an integer, found a string"},
      {R"({"path":{}})", "json: member \"path\" of Record: expected an array, found an object"},
      {R"({"path":[{"hash":true}]})", "json: member \"path.hash\" of Record: expected a string, found true or false"},
      {R"([])", "json: Record: expected an object, found an array"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row keeps values from one case out of the next.
    Record r;
    const auto status = Decode(c.input, r);
    ASSERT_FALSE(status) << c.input;
    EXPECT_EQ(status.error().message(), c.want) << c.input;
  }
}

TEST(JsonDecode, StrictRefusesUnknownMembers) {
  Record r;
  const auto status = Decode(R"({"name":"a","other":1})", r, json::Mode::kStrict);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "json: Record: unknown member \"other\"");
  // Strict mode still ignores letter case: NAME counts as the known member "name".
  EXPECT_TRUE(Decode(R"({"NAME":"a"})", r, json::Mode::kStrict));
}

}  // namespace
