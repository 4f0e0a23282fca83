/*
 * Pins the exact text that jcs::Marshal writes for values built in code and that jcs::Canonicalize
 * writes for JSON text, together with the messages both give on refusal. Two helpers turn success
 * and failure into one string, so a table row can expect either. The Marshal tests cover member
 * order, integer range, number literals, escapes and UTF-8. The Canonicalize tests add what
 * reading text brings in: repeated names, white space, malformed input, trailing text and deep
 * nesting.
 */
#include "jcs/jcs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using jcs::Value;

// Canonical text can never start with "error: ", because no JSON value begins with an e, so the
// two outcomes cannot be confused.
std::string marshalOrError(const Value& v) {
  auto r = jcs::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

std::string canonOrError(std::string_view text) {
  auto r = jcs::Canonicalize(text);
  return r ? *r : "error: " + r.error().message();
}

TEST(Marshal, OrdersMembersByUtf16Units) {
  jcs::Map m;
  m["b"] = 1;
  m["a"] = 2;
  m["aa"] = 3;
  // Members were added as b, a, aa; the output follows name order instead, and "a" goes before
  // "aa" because a prefix sorts first.
  EXPECT_EQ(marshalOrError(Value(m)), R"({"a":2,"aa":3,"b":1})");

  // U+1F600 is D83D DE00 in UTF-16 and sorts before U+FB33, although its
  // UTF-8 bytes (F0 ...) are larger than those of U+FB33 (EF ...).
  jcs::Map u;
  u["\xEF\xAC\xB3"] = 1;
  u["\xF0\x9F\x98\x80"] = 2;
  EXPECT_EQ(marshalOrError(Value(u)), "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\xB3\":1}");
}

TEST(Less16, ComparesCodeUnits) {
  EXPECT_TRUE(jcs::internal::less16("", "a"));
  EXPECT_FALSE(jcs::internal::less16("a", ""));
  // Equal names must compare false both ways, as a strict ordering used for sorting requires.
  EXPECT_FALSE(jcs::internal::less16("a", "a"));
  EXPECT_TRUE(jcs::internal::less16("a", "aa"));
  EXPECT_TRUE(jcs::internal::less16("\xF0\x9F\x98\x80", "\xEF\xAC\xB3"));
  EXPECT_FALSE(jcs::internal::less16("\xEF\xAC\xB3", "\xF0\x9F\x98\x80"));
  // Both names share the high surrogate D83D, so the low ones decide: DE00 is less than DE01.
  EXPECT_TRUE(jcs::internal::less16("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"));
  EXPECT_TRUE(jcs::internal::less16("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80x"));
  // Z is 005A and a is 0061: plain unit order, with no case folding.
  EXPECT_TRUE(jcs::internal::less16("Z", "a"));
}

TEST(Marshal, EmptyValues) {
  EXPECT_EQ(marshalOrError(Value(jcs::Map{})), "{}");
  EXPECT_EQ(marshalOrError(Value(jcs::List{})), "[]");
  EXPECT_EQ(marshalOrError(Value(jcs::TextList{})), "[]");
  EXPECT_EQ(marshalOrError(Value("")), "\"\"");
  EXPECT_EQ(marshalOrError(Value(nullptr)), "null");
}

TEST(Marshal, Scalars) {
  EXPECT_EQ(marshalOrError(Value(true)), "true");
  EXPECT_EQ(marshalOrError(Value(false)), "false");
  EXPECT_EQ(marshalOrError(Value(std::int64_t{-42})), "-42");
  EXPECT_EQ(marshalOrError(Value(jcs::TextList{"a", "b"})), R"(["a","b"])");
  EXPECT_EQ(marshalOrError(Value(jcs::List{Value(1), Value("x"), Value(nullptr), Value(jcs::List{})})),
            R"([1,"x",null,[]])");
}

TEST(Marshal, IntegerRange) {
  // 2^53 is accepted on both sides and the first integer past it is refused. A double cannot tell
  // 9007199254740993 from 9007199254740992, so a reader using doubles would see another number.
  const std::int64_t limit = std::int64_t{1} << 53;
  EXPECT_EQ(marshalOrError(Value(limit)), "9007199254740992");
  EXPECT_EQ(marshalOrError(Value(-limit)), "-9007199254740992");
  EXPECT_EQ(marshalOrError(Value(limit + 1)), "error: jcs: integer 9007199254740993 is beyond 2^53");
  EXPECT_EQ(marshalOrError(Value(-limit - 1)), "error: jcs: integer -9007199254740993 is beyond 2^53");
  // The negation of INT64_MIN does not fit in 64 bits, so a range check that takes the absolute
  // value first would overflow on this input.
  EXPECT_EQ(marshalOrError(Value(INT64_MIN)), "error: jcs: integer -9223372036854775808 is beyond 2^53");
}

TEST(Marshal, NumberLiterals) {
  struct Case {
    const char* literal;
    const char* want;
  };
  // The message depends on whether the literal fits in 64 signed bits. 9223372036854775807 fits
  // and is reported as beyond 2^53; 9223372036854775808 does not and is reported as no integer at
  // all. Spelling counts, not value: 1.0 and 1e3 are refused although both are whole.
  const Case cases[] = {
      {"100", "100"},
      {"-0", "0"},
      {"+7", "7"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "error: jcs: integer 9007199254740993 is beyond 2^53"},
      {"9223372036854775807", "error: jcs: integer 9223372036854775807 is beyond 2^53"},
      {"-9223372036854775808", "error: jcs: integer -9223372036854775808 is beyond 2^53"},
      {"9223372036854775808", "error: jcs: only integers are supported, got 9223372036854775808"},
      {"12345678901234567890", "error: jcs: only integers are supported, got 12345678901234567890"},
      {"1.0", "error: jcs: only integers are supported, got 1.0"},
      {"1e3", "error: jcs: only integers are supported, got 1e3"},
      {"", "error: jcs: only integers are supported, got "},
      {"-", "error: jcs: only integers are supported, got -"},
      {" 1", "error: jcs: only integers are supported, got  1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marshalOrError(Value(jcs::Number{c.literal})), c.want) << c.literal;
  }
}

TEST(Marshal, RefusesFloatingPoint) {
  // A double is refused for its type, even when its value is whole.
  EXPECT_EQ(marshalOrError(Value(1.0)), "error: jcs: unsupported type float64");
  jcs::Map m;
  m["a"] = 1;
  m["b"] = 0.5;
  // One bad member fails the whole object; the good member "a" leaves no partial text behind.
  EXPECT_EQ(marshalOrError(Value(m)), "error: jcs: unsupported type float64");
}

TEST(Marshal, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {std::string("\0", 1), R"("\u0000")"},
      {"\t", R"("\t")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/", "\"/\""},
      {"\"\\", R"("\"\\")"},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
      {"</script>", "\"</script>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(marshalOrError(Value(c.in)), c.want);
}

TEST(Marshal, RefusesInvalidUtf8Anywhere) {
  EXPECT_EQ(marshalOrError(Value("a\xFF")), "error: jcs: string is not valid UTF-8");
  jcs::Map m;
  m["\xC0\xAF"] = 1;  // an overlong solidus as a member name
  EXPECT_EQ(marshalOrError(Value(m)), "error: jcs: string is not valid UTF-8");
  // ED A0 80 is the surrogate D800 encoded as if it were a character, which UTF-8 forbids. Marshal
  // refuses such bytes, whereas Canonicalize replaces them while reading.
  EXPECT_EQ(marshalOrError(Value(jcs::TextList{"ok", "\xED\xA0\x80"})), "error: jcs: string is not valid UTF-8");
}

TEST(Marshal, FirstFailureInCanonicalOrderWins) {
  jcs::Map m;
  m["b"] = Value(1.5);
  m["a"] = Value(jcs::Number{"2.5"});
  // "b" was added first and would fail with the float64 message. "a" is written first, so its
  // message is the one returned.
  EXPECT_EQ(marshalOrError(Value(m)), "error: jcs: only integers are supported, got 2.5");
}

TEST(Canonicalize, DuplicateKeys) {
  EXPECT_EQ(canonOrError(R"({"a":1,"a":2})"), R"(error: jcs: duplicate key "a")");
  EXPECT_EQ(canonOrError(R"({"a":1,"\u0061":1})"), R"(error: jcs: duplicate key "a")");
  EXPECT_EQ(canonOrError(R"([{"x":{"b":1,"b":1}}])"), R"(error: jcs: duplicate key "b")");
  // The name is a real line feed once read, and the message shows it escaped again.
  EXPECT_EQ(canonOrError("{\"\\n\":1,\"\\n\":2}"), R"(error: jcs: duplicate key "\n")");
  // The same name in different objects is fine.
  EXPECT_EQ(canonOrError(R"({"a":{"a":1}})"), R"({"a":{"a":1}})");
  EXPECT_EQ(canonOrError(R"([{"a":1},{"a":2}])"), R"([{"a":1},{"a":2}])");
  // Duplicates are looked for before anything is written, in reading order:
  // a member's value is walked before the next name is read.
  EXPECT_EQ(canonOrError(R"({"a":1.5,"b":{"c":1,"c":2}})"), R"(error: jcs: duplicate key "c")");
  // The inner object is walked before the second "a" is read, so "x" is reported although the
  // outer name repeats too.
  EXPECT_EQ(canonOrError(R"({"a":{"x":1,"x":2},"a":3})"), R"(error: jcs: duplicate key "x")");
  // Here each inner object is fine by itself, which leaves the outer repeat to be found.
  EXPECT_EQ(canonOrError(R"({"a":{"x":1},"a":{"x":2}})"), R"(error: jcs: duplicate key "a")");
  // Letter case is significant.
  EXPECT_EQ(canonOrError(R"({"a":1,"A":2})"), R"({"A":2,"a":1})");
}

TEST(Canonicalize, WhiteSpaceAndOrder) {
  const std::string spaced = " {\n \"z\" : [ 1 , { \"b\" : null , \"a\" : true } ] ,\t\"a\" : \"x\" \r\n} ";
  EXPECT_EQ(canonOrError(spaced), R"({"a":"x","z":[1,{"a":true,"b":null}]})");
  // Canonical text fed back in comes out unchanged.
  EXPECT_EQ(canonOrError(R"({"a":"x","z":[1,{"a":true,"b":null}]})"), R"({"a":"x","z":[1,{"a":true,"b":null}]})");
}

TEST(Canonicalize, Numbers) {
  EXPECT_EQ(canonOrError("[100,-0,0]"), "[100,0,0]");
  EXPECT_EQ(canonOrError("1.0"), "error: jcs: only integers are supported, got 1.0");
  EXPECT_EQ(canonOrError("[1e3]"), "error: jcs: only integers are supported, got 1e3");
  // The message repeats the literal as it was spelled, capital E and plus sign included.
  EXPECT_EQ(canonOrError("[-1E+2]"), "error: jcs: only integers are supported, got -1E+2");
  EXPECT_EQ(canonOrError("[12345678901234567890]"),
            "error: jcs: only integers are supported, got 12345678901234567890");
  // The digits must not pass through a double on the way: 9007199254740993 would round to 2^53 and
  // be accepted.
  EXPECT_EQ(canonOrError("[9007199254740993]"), "error: jcs: integer 9007199254740993 is beyond 2^53");
}

TEST(Canonicalize, Strings) {
  // Escapes are resolved and written back in the canonical way.
  EXPECT_EQ(canonOrError(R"(["\u0041\/\u001F\u00e9"])"), "[\"A/\\u001f\xC3\xA9\"]");
  // Bytes that are not UTF-8 and escaped lone surrogates become U+FFFD.
  EXPECT_EQ(canonOrError("[\"a\xFF\"]"), "[\"a\xEF\xBF\xBD\"]");
  EXPECT_EQ(canonOrError(R"(["\ud800"])"), "[\"\xEF\xBF\xBD\"]");
}

TEST(Canonicalize, MalformedInput) {
  // Input with no value in it gives "EOF", while input that ends inside a value gives "unexpected
  // EOF".
  EXPECT_EQ(canonOrError(""), "error: EOF");
  EXPECT_EQ(canonOrError("   "), "error: EOF");
  EXPECT_EQ(canonOrError("{\"a\":"), "error: unexpected EOF");
  EXPECT_TRUE(canonOrError("{\"a\" 1}").starts_with("error: invalid character"));
  EXPECT_TRUE(canonOrError("[1,]").starts_with("error: invalid character"));
}

TEST(Canonicalize, ReadsOnlyTheFirstValue) {
  EXPECT_EQ(canonOrError("{\"a\":1} trailing"), R"({"a":1})");
  // Reading stops at the end of the first value, so a second one is neither reported nor written.
  EXPECT_EQ(canonOrError("[1][2]"), "[1]");
}

TEST(Canonicalize, DeepNestingDoesNotExhaustTheStack) {
  const std::size_t depth = 9999;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  // Nested empty brackets are already canonical, so the input doubles as the expected output.
  EXPECT_EQ(canonOrError(text), text);
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(depth, '}');
  EXPECT_EQ(canonOrError(objects), objects);
  const std::string tooDeep = std::string(200000, '[');
  // Only the prefix is checked: what matters is that 200000 open brackets come back as an error
  // instead of overflowing the stack.
  EXPECT_TRUE(canonOrError(tooDeep).starts_with("error: "));
}

}  // namespace
