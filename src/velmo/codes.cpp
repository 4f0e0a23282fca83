// Every result code's text and every exit status, in one table each.
#include <array>
#include <utility>

#include "velmo/outcome.h"

namespace velmo {

namespace {

// Name indexes this table with the numeric value of a Code, so the entries must stand in the order
// of the enumerators. The assertion below compares the count only; two entries swapped by mistake
// would still build and print each other's text.
constexpr std::array<std::string_view, 26> kNames{"OK",
                                                  "BAD_SIGNATURE",
                                                  "HASH_MISMATCH",
                                                  "NOT_YET_VALID",
                                                  "EXPIRED_APPROVAL",
                                                  "OUTER_NOT_VERIFIED",
                                                  "OUTER_INVALID",
                                                  "BAD_LIST",
                                                  "BAD_ANCHOR",
                                                  "BAD_LEDGER",
                                                  "BAD_PROOF",
                                                  "DIGEST_MISMATCH",
                                                  "PENDING",
                                                  "BLOCK_MISMATCH",
                                                  "BAD_SEAL",
                                                  "BAD_BATCH_PROOF",
                                                  "PENDING_LEDGER",
                                                  "BAD_LEDGER_PROOF",
                                                  "PARTIAL",
                                                  "ROOT_MISMATCH",
                                                  "UNKNOWN_CREDENTIAL",
                                                  "RECOUNT_MISMATCH",
                                                  "UNKNOWN_FORMAT",
                                                  "BAD_MANIFEST",
                                                  "BAD_INPUT",
                                                  "INTERNAL"};
// Holds while kInternal is the last enumerator, with value 25 for 26 names. A new Code placed
// before it raises that value to 26, and the build stops until the table has its name too.
static_assert(kNames.size() == static_cast<std::size_t>(Code::kInternal) + 1);

// One row is keyed by the check and the code together, because a code's status can differ between
// checks: kBadLedgerProof is 2 for a seal but 8 for evidence.
struct Row {
  Check check;
  Code code;
  // Has a meaning only beside the check: 6 is PENDING for a ledger but OUTER_NOT_VERIFIED for an
  // approval.
  int status;
};

// The exit status of each code each check gives. BAD_INPUT (64) and INTERNAL
// (70) are the same for every check.
constexpr Row kStatuses[] = {
    {Check::kApproval, Code::kOK, 0},
    {Check::kApproval, Code::kBadSignature, 2},
    {Check::kApproval, Code::kHashMismatch, 3},
    {Check::kApproval, Code::kExpiredApproval, 4},
    {Check::kApproval, Code::kNotYetValid, 5},
    {Check::kApproval, Code::kOuterNotVerified, 6},
    {Check::kApproval, Code::kOuterInvalid, 7},
    {Check::kRevocations, Code::kOK, 0},
    {Check::kRevocations, Code::kBadList, 2},
    {Check::kAnchor, Code::kOK, 0},
    {Check::kAnchor, Code::kBadAnchor, 2},
    {Check::kLedger, Code::kOK, 0},
    {Check::kLedger, Code::kBadLedger, 2},
    {Check::kLedger, Code::kBadProof, 2},
    {Check::kLedger, Code::kDigestMismatch, 3},
    {Check::kLedger, Code::kPending, 6},
    {Check::kLedger, Code::kBlockMismatch, 8},
    {Check::kInclusion, Code::kOK, 0},
    {Check::kInclusion, Code::kBadProof, 2},
    {Check::kSeal, Code::kOK, 0},
    {Check::kSeal, Code::kBadSeal, 2},
    {Check::kSeal, Code::kBadBatchProof, 2},
    {Check::kSeal, Code::kBadLedgerProof, 2},
    {Check::kSeal, Code::kPendingLedger, 6},
    {Check::kEvidence, Code::kOK, 0},
    {Check::kEvidence, Code::kBadSignature, 2},
    {Check::kEvidence, Code::kHashMismatch, 3},
    {Check::kEvidence, Code::kRootMismatch, 4},
    {Check::kEvidence, Code::kUnknownCredential, 5},
    {Check::kEvidence, Code::kPendingLedger, 6},
    {Check::kEvidence, Code::kRecountMismatch, 7},
    {Check::kEvidence, Code::kBadLedgerProof, 8},
    {Check::kEvidence, Code::kPartial, 9},
    {Check::kEvidence, Code::kUnknownFormat, 10},
    {Check::kEvidence, Code::kBadManifest, 11},
};

// StatusOf returns this before it looks at the table, so no row is needed for it.
constexpr int kBadInputStatus = 64;  // EX_USAGE, as for a usage error
// Also the status of any pair of check and code that has no row.
constexpr int kInternalStatus = 70;  // EX_SOFTWARE

}  // namespace

// The views point at string literals, so a caller may keep them for the life of the process.
std::string_view Name(Code code) {
  const auto i = static_cast<std::size_t>(code);
  // A value outside the table, such as 26, gives the text of kInternal instead of reading past the
  // end. A negative value becomes a huge index in the cast and ends the same way.
  return i < kNames.size() ? kNames[i] : "INTERNAL";
}

// Searches the rows in order and takes the first match, so a pair should appear once.
int StatusOf(Check check, Code code) {
  if (code == Code::kBadInput) return kBadInputStatus;
  for (const Row& r : kStatuses)
    if (r.check == check && r.code == code) return r.status;
  // A code newly given by a check needs its row: without one its own name is still printed, but
  // the exit status is 70.
  return kInternalStatus;
}

}  // namespace velmo
