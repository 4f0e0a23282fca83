// The RFC 8785 input/output pairs that are integer-only, the two that must be
// refused, and the transform cases of JSONTestSuite.
#include "support/vectors.h"
#include "jcs/jcs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Common root to which each test below joins the directory of its own suite.
const std::filesystem::path kVectors = support::VectorPath("");

// Gives the canonical text or the prefixed message, so the table of outcomes below can mix both
// kinds in one column.
std::string canonOrError(std::string_view text) {
  auto r = jcs::Canonicalize(text);
  return r ? *r : "error: " + r.error().message();
}

// The parameter is a file name without its extension: "arrays" stands for input/arrays.json and
// output/arrays.json.
class Rfc8785 : public testing::TestWithParam<const char*> {};

TEST_P(Rfc8785, MatchesTheExpectedOutput) {
  const auto dir = kVectors / "rfc8785-jcs";
  const std::string name = GetParam();
  const std::string input = support::ReadVector(dir / "input" / (name + ".json"));
  const std::string want = support::ReadVector(dir / "output" / (name + ".json"));
  // The published output is compared as text, not parsed, so member order, escapes and spacing all
  // count.
  EXPECT_EQ(canonOrError(input), want);
}

// A name added here needs a file in both directories and input free of fractions; structures and
// values contain some and are tested separately below.
INSTANTIATE_TEST_SUITE_P(IntegerOnly, Rfc8785, testing::Values("arrays", "french", "unicode", "weird"));

TEST(Rfc8785Refused, FractionsAreRefusedAtTheFirstInCanonicalOrder) {
  const auto dir = kVectors / "rfc8785-jcs" / "input";
  EXPECT_EQ(canonOrError(support::ReadVector(dir / "structures.json")),
            "error: jcs: only integers are supported, got 56.0");
  // The digits come from the literal in the file. Printed from a double, this number would end in
  // .3333333 instead.
  EXPECT_EQ(canonOrError(support::ReadVector(dir / "values.json")),
            "error: jcs: only integers are supported, got 333333333.33333329");
}

TEST(Rfc8785Refused, StructuresWithTheFractionMadeWhole) {
  const auto dir = kVectors / "rfc8785-jcs";
  std::string input = support::ReadVector(dir / "input" / "structures.json");
  const auto at = input.find("56.0");
  // Without this stop, a missing "56.0" would make the replace below throw for a position out of
  // range.
  ASSERT_NE(at, std::string::npos);
  // 56.0 and 56 are the same number, whose canonical form is 56, so the published output still
  // applies once the fraction is gone.
  input.replace(at, 4, "56");
  EXPECT_EQ(canonOrError(input), support::ReadVector(dir / "output" / "structures.json"));
}

TEST(Rfc8785Refused, TheStringOfValuesAlone) {
  const auto dir = kVectors / "rfc8785-jcs";
  const std::string input = R"({"string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/"})";
  const std::string out = support::ReadVector(dir / "output" / "values.json");
  const auto at = out.find("\"string\"");
  ASSERT_NE(at, std::string::npos);
  // The expected text is the tail of the published output from "string" onward, with an opening
  // brace put back. This relies on "string" being the last member there, so that the tail brings
  // only the closing brace with it.
  EXPECT_EQ(canonOrError(input), "{" + out.substr(at));
}

TEST(JsonTestSuiteTransform, Outcomes) {
  const auto dir = kVectors / "jsontestsuite" / "test_transform";
  struct Case {
    const char* file;
    std::string want;
  };
  // Messages follow the file's contents, not its name: number_1e6.json yields 1E6. In the nfc and
  // nfd rows, e with a combining accent and the single character U+00E9 stay two different names,
  // since nothing is normalized. The first sorts ahead in both files because 0065 is less than
  // 00E9. A repeated key is refused even when both values agree.
  const Case cases[] = {
      {"number_1000000000000000.json", "[1000000000000000]"},
      {"number_9223372036854775807.json", "error: jcs: integer 9223372036854775807 is beyond 2^53"},
      {"number_-9223372036854775808.json", "error: jcs: integer -9223372036854775808 is beyond 2^53"},
      {"number_9223372036854775808.json", "error: jcs: only integers are supported, got 9223372036854775808"},
      {"number_-9223372036854775809.json", "error: jcs: only integers are supported, got -9223372036854775809"},
      {"number_10000000000000000999.json", "error: jcs: only integers are supported, got 10000000000000000999"},
      {"number_1.0.json", "error: jcs: only integers are supported, got 1.0"},
      {"number_1.000000000000000005.json", "error: jcs: only integers are supported, got 1.000000000000000005"},
      {"number_1e6.json", "error: jcs: only integers are supported, got 1E6"},
      {"number_1e-999.json", "error: jcs: only integers are supported, got 1E-999"},
      {"object_same_key_different_values.json", "error: jcs: duplicate key \"a\""},
      {"object_same_key_same_value.json", "error: jcs: duplicate key \"a\""},
      {"object_same_key_unclear_values.json", "error: jcs: duplicate key \"a\""},
      {"object_key_nfc_nfd.json", "{\"e\xCC\x81\":\"NFD\",\"\xC3\xA9\":\"NFC\"}"},
      {"object_key_nfd_nfc.json", "{\"e\xCC\x81\":\"NFD\",\"\xC3\xA9\":\"NFC\"}"},
      {"string_with_escaped_NULL.json", "[\"A\\u0000B\"]"},
      {"string_1_escaped_invalid_codepoint.json", "[\"\xEF\xBF\xBD\"]"},
      {"string_2_escaped_invalid_codepoints.json", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"string_3_escaped_invalid_codepoints.json", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonOrError(support::ReadVector(dir / c.file)), c.want) << c.file;
}

}  // namespace
