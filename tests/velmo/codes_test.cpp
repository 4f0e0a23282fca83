// Every result code's text and the exit status each check gives it.
#include <gtest/gtest.h>

#include "velmo/outcome.h"

namespace velmo {
namespace {

// A sample of the codes: the text is the enumerator without its k, in capitals with underscores
// between words, so kBadBatchProof prints as BAD_BATCH_PROOF.
TEST(Codes, NamesAreThePrintedCodes) {
  EXPECT_EQ(Name(Code::kOK), "OK");
  EXPECT_EQ(Name(Code::kOuterNotVerified), "OUTER_NOT_VERIFIED");
  EXPECT_EQ(Name(Code::kBadBatchProof), "BAD_BATCH_PROOF");
  EXPECT_EQ(Name(Code::kUnknownCredential), "UNKNOWN_CREDENTIAL");
  EXPECT_EQ(Name(Code::kInternal), "INTERNAL");
}

// A status depends on the check and the code together, so neither can be tested alone:
// kHashMismatch is 3 for both an approval and an evidence pack, while kBadLedgerProof is 2 for a
// seal and 8 for evidence.
TEST(Codes, StatusOfEachCheck) {
  struct Case {
    Check check;
    Code code;
    int status;
  };
  // The expected numbers are written out rather than computed, so a changed mapping fails its row.
  // A code that a check does not give falls to 70, the status of kInternal: kRootMismatch is 4 for
  // evidence but 70 for an approval. A new pair of check and code needs its own row, as nothing
  // here walks the enumerations.
  const Case cases[] = {
      {Check::kApproval, Code::kOK, 0},
      {Check::kApproval, Code::kBadSignature, 2},
      {Check::kApproval, Code::kHashMismatch, 3},
      {Check::kApproval, Code::kExpiredApproval, 4},
      {Check::kApproval, Code::kNotYetValid, 5},
      {Check::kApproval, Code::kOuterNotVerified, 6},
      {Check::kApproval, Code::kOuterInvalid, 7},
      {Check::kRevocations, Code::kBadList, 2},
      {Check::kAnchor, Code::kBadAnchor, 2},
      {Check::kLedger, Code::kBadLedger, 2},
      {Check::kLedger, Code::kBadProof, 2},
      {Check::kLedger, Code::kDigestMismatch, 3},
      {Check::kLedger, Code::kPending, 6},
      {Check::kLedger, Code::kBlockMismatch, 8},
      {Check::kInclusion, Code::kBadProof, 2},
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
      // The same code, another check: its own status.
      {Check::kSeal, Code::kBadLedgerProof, 2},
      // Every check: an unusable input, a failing machine, a code it never gives.
      {Check::kInclusion, Code::kBadInput, 64},
      {Check::kEvidence, Code::kInternal, 70},
      {Check::kApproval, Code::kRootMismatch, 70},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message names the row by the
  // check's number and the code's text.
  for (const Case& c : cases)
    EXPECT_EQ(StatusOf(c.check, c.code), c.status) << static_cast<int>(c.check) << " " << Name(c.code);
}

}  // namespace
}  // namespace velmo
