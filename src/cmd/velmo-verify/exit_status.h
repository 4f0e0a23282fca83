// The exit status of each result code, for the commands that print one. The
// packages only name codes; which status a code gives is chosen here.
//
//   exitWith(evidenceStatus("HASH_MISMATCH"));   // 3
#pragma once

#include <string_view>

namespace cli {

// The approval check: OK 0, BAD_SIGNATURE 2, HASH_MISMATCH 3,
// EXPIRED_APPROVAL 4, NOT_YET_VALID 5, OUTER_NOT_VERIFIED 6, OUTER_INVALID 7;
// any other code 2.
int approvalStatus(std::string_view code);

// Evidence packs: OK 0, BAD_SIGNATURE 2, HASH_MISMATCH 3, ROOT_MISMATCH 4,
// UNKNOWN_CREDENTIAL 5, PENDING_LEDGER 6, RECOUNT_MISMATCH 7,
// BAD_LEDGER_PROOF 8, PARTIAL 9, UNKNOWN_FORMAT 10, BAD_MANIFEST 11; any
// other code 64.
int evidenceStatus(std::string_view code);

}  // namespace cli
