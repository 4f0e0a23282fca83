/*
 * Turns result codes into exit statuses by a linear search through one table per kind of check.
 * The tables stay apart because their numbers overlap: 4 is an expired approval in one, a root
 * mismatch in the other.
 */
#include "cmd/velmo-verify/exit_status.h"

#include <array>
#include <utility>

#include "envelope/approval.h"
#include "evidence/result.h"

namespace cli {

namespace {

// BAD_SIGNATURE has no row here; it gets its 2 from the fallback in approvalStatus().
constexpr std::array<std::pair<std::string_view, int>, 6> kApprovalStatuses{{
    {envelope::kOK, 0},
    {envelope::kHashMismatch, 3},
    {envelope::kExpiredApproval, 4},
    {envelope::kNotYetValid, 5},
    {envelope::kOuterNotVerified, 6},
    {envelope::kOuterInvalid, 7},
}};

// The size must match the rows: a spare element would pair an empty code with status 0.
constexpr std::array<std::pair<std::string_view, int>, 11> kEvidenceStatuses{{
    {evidence::kOK, 0},
    {evidence::kBadSignature, 2},
    {evidence::kHashMismatch, 3},
    {evidence::kRootMismatch, 4},
    {evidence::kUnknownCredential, 5},
    {evidence::kPendingLedger, 6},
    {evidence::kRecountMismatch, 7},
    {evidence::kBadLedgerProof, 8},
    {evidence::kPartial, 9},
    {evidence::kUnknownFormat, 10},
    {evidence::kBadManifest, 11},
}};

template <class Table>
int lookUp(const Table& table, std::string_view code, int otherwise) {
  for (const auto& [c, status] : table)
    if (c == code) return status;
  return otherwise;
}

}  // namespace

int approvalStatus(std::string_view code) { return lookUp(kApprovalStatuses, code, 2); }

int evidenceStatus(std::string_view code) { return lookUp(kEvidenceStatuses, code, 64); }

}  // namespace cli
