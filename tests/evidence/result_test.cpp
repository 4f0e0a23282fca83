#include "evidence/result.h"

#include <climits>

#include <gtest/gtest.h>

namespace evidence {
namespace {

TEST(Failure, ErrorIsCodeColonDetail) {
  EXPECT_EQ((Failure{"BAD_MANIFEST", "x"}).Error(), "BAD_MANIFEST: x");
  Checked<int> f = fail(kHashMismatch, "{} does not match the manifest", "keys/dev-1.pem");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Code, "HASH_MISMATCH");
  EXPECT_EQ(f.error().Error(), "HASH_MISMATCH: keys/dev-1.pem does not match the manifest");
}

TEST(ExitCode, MapsEveryCode) {
  const std::pair<std::string_view, int> table[] = {
      {"OK", 0},           {"BAD_SIGNATURE", 2},      {"HASH_MISMATCH", 3},     {"ROOT_MISMATCH", 4},
      {"UNKNOWN_CREDENTIAL", 5}, {"PENDING_LEDGER", 6}, {"RECOUNT_MISMATCH", 7}, {"BAD_LEDGER_PROOF", 8},
      {"PARTIAL", 9},      {"UNKNOWN_FORMAT", 10},    {"BAD_MANIFEST", 11},     {"ok", 64},
      {"", 64},            {"BAD_PROOF", 64},         {"OK ", 64},
  };
  for (const auto& [code, status] : table) EXPECT_EQ(ExitCode(code), status) << code;
}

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
  r.Lines = {
      {7, "R-1", 12, 12500, 1234, ""},
      {8, "R-2", 0, 0, 0, "a note"},
      {9, "R-3", -2, -1500, -5, ""},
      {10, "R-4", 1, 999, 99, ""},
      {11, "R-5", 1, -1, -100, ""},
      {12, "R-6", 1, INT64_MIN, INT64_MAX, ""},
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
