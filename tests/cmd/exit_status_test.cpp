// The exit status of every result code, and of codes that are not one.
#include "cmd/velmo-verify/exit_status.h"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace cli {
namespace {

// Runs tables of result codes through the evidence and approval status functions and compares each
// exit status. Matching is exact: in the evidence table a lower-case ok, an OK with a trailing
// space and the empty string each give 64, not 0.
TEST(ExitStatus, EvidenceCodes) {
  const std::pair<std::string_view, int> table[] = {
      {"OK", 0},
      {"BAD_SIGNATURE", 2},
      {"HASH_MISMATCH", 3},
      {"ROOT_MISMATCH", 4},
      {"UNKNOWN_CREDENTIAL", 5},
      {"PENDING_LEDGER", 6},
      {"RECOUNT_MISMATCH", 7},
      {"BAD_LEDGER_PROOF", 8},
      {"PARTIAL", 9},
      {"UNKNOWN_FORMAT", 10},
      {"BAD_MANIFEST", 11},
      {"ok", 64},
      {"", 64},
      {"BAD_PROOF", 64},
      {"OK ", 64},
  };
  for (const auto& [code, status] : table) EXPECT_EQ(evidenceStatus(code), status) << code;
}

// Approval statuses are numbered apart from the evidence ones: ROOT_MISMATCH is 4 there but 2
// here, where 4 belongs to EXPIRED_APPROVAL.
TEST(ExitStatus, ApprovalCodes) {
  const std::pair<std::string_view, int> table[] = {
      {"OK", 0},
      {"BAD_SIGNATURE", 2},
      {"HASH_MISMATCH", 3},
      {"EXPIRED_APPROVAL", 4},
      {"NOT_YET_VALID", 5},
      {"OUTER_NOT_VERIFIED", 6},
      {"OUTER_INVALID", 7},
      {"ROOT_MISMATCH", 2},
  };
  for (const auto& [code, status] : table) EXPECT_EQ(approvalStatus(code), status) << code;
}

}  // namespace
}  // namespace cli
