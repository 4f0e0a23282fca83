/*
 * Checks the shared vocabulary of results: errors that carry a code, the rank of each tier name,
 * and the text summary of a result's lines.
 */
#include "evidence/result.h"

#include <climits>

#include <gtest/gtest.h>

namespace evidence {
namespace {

// The code travels inside the error, not in its text. Describe puts the code's name before the
// message and drops the colon when the message is empty.
TEST(Fail, TheErrorCarriesItsCode) {
  platform::Result<int> f = Fail(kHashMismatch, "{} does not match the manifest", "keys/dev-1.pem");
  ASSERT_FALSE(f);
  EXPECT_EQ(CodeOf(f.error()), kHashMismatch);
  EXPECT_EQ(Name(CodeOf(f.error())), "HASH_MISMATCH");
  EXPECT_EQ(Describe(f.error()), "HASH_MISMATCH: keys/dev-1.pem does not match the manifest");
  // A wrapping error keeps the code reachable; a bare error has none of its own.
  EXPECT_EQ(CodeOf(platform::Error::Wrap("outer: " + f.error().message(), f.error())), kHashMismatch);
  EXPECT_EQ(Describe(Fail(kPartial, "").error()), "PARTIAL");
}

// Names match exactly, and 0 means the name is no known tier.
TEST(TierRank, FixedTable) {
  EXPECT_EQ(TierRank("mtls"), 1);
  EXPECT_EQ(TierRank("signed"), 2);
  EXPECT_EQ(TierRank("attested"), 3);
  EXPECT_EQ(TierRank("native"), 4);
  EXPECT_EQ(TierRank("Signed"), 0);
  EXPECT_EQ(TierRank(""), 0);
}

TEST(Summary, FormatsEachLine) {
  Result r;
  EXPECT_EQ(Summary(r), "");
  // Units are thousandths and amounts hundredths: 12500 gives 12.500 and 1234 gives 12.34. For -5
  // the whole part is 0, so the sign must be written separately; INT64_MIN has no positive int64
  // counterpart.
  r.Lines = {
      {7, "R-1", 12, 12500, 1234, ""}, {8, "R-2", 0, 0, 0, "a note"}, {9, "R-3", -2, -1500, -5, ""},
      {10, "R-4", 1, 999, 99, ""},     {11, "R-5", 1, -1, -100, ""},  {12, "R-6", 1, INT64_MIN, INT64_MAX, ""},
  };
  EXPECT_EQ(Summary(r),
            "line 7  R-1  12 plays  12.500 units  12.34 KZT\n"
            "line 8  R-2  0 plays  0.000 units  0.00 KZT  (a note)\n"
            "line 9  R-3  -2 plays  -1.500 units  -0.05 KZT\n"
            "line 10  R-4  1 plays  0.999 units  0.99 KZT\n"
            "line 11  R-5  1 plays  -0.001 units  -1.00 KZT\n"
            "line 12  R-6  1 plays  -9223372036854775.808 units  92233720368547758.07 KZT\n");
}

}  // namespace
}  // namespace evidence
