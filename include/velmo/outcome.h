// What a check returns: one value with the result code, the exit status the
// command line gives for it, the exact texts the command line prints on
// standard output and standard error, and the check's details as plain
// fields. No exception and no process exit crosses this interface.
//
//   velmo::EvidenceOutcome o = velmo::VerifyEvidence(roots, velmo::Input::File("pack.zip"), {});
//   if (o.code == velmo::Code::kOK) bill(o.details.lines);
//   std::cout << o.out;  std::cerr << o.err;  return o.status;   // what the command line does
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/export.h"

namespace velmo {

// The seven checks, named as their commands.
enum class Check { kApproval, kRevocations, kAnchor, kLedger, kInclusion, kSeal, kEvidence };

// Result codes of every check. A check prints its code as the first line of
// its result on standard output (Name gives the text), except kBadInput and
// kInternal, which print nothing there. The numbers are stable: a new code is
// added at the end.
enum class Code {
  kOK,
  // approval
  kBadSignature,  // also evidence
  kHashMismatch,  // also evidence
  kNotYetValid,
  kExpiredApproval,
  kOuterNotVerified,
  kOuterInvalid,
  // revocations, anchor
  kBadList,
  kBadAnchor,
  // ledger, inclusion
  kBadLedger,
  kBadProof,
  kDigestMismatch,
  kPending,
  kBlockMismatch,
  // seal
  kBadSeal,
  kBadBatchProof,
  kPendingLedger,   // also evidence
  kBadLedgerProof,  // also evidence
  // evidence
  kPartial,
  kRootMismatch,
  kUnknownCredential,
  kRecountMismatch,
  kUnknownFormat,
  kBadManifest,
  // any check: an input could not be used (a file that cannot be read or
  // decoded, roots that did not load, an unusable service address)
  kBadInput,
  // any check: the machine failed it (memory ran out, a library would not
  // start)
  kInternal,
};

// The code as printed ("HASH_MISMATCH"); "BAD_INPUT" and "INTERNAL" for the
// two that are never printed.
VELMO_API std::string_view Name(Code code);

// The exit status of the command line for a code of a check:
//   approval      OK 0, BAD_SIGNATURE 2, HASH_MISMATCH 3, EXPIRED_APPROVAL 4,
//                 NOT_YET_VALID 5, OUTER_NOT_VERIFIED 6, OUTER_INVALID 7
//   revocations   OK 0, BAD_LIST 2;   anchor OK 0, BAD_ANCHOR 2
//   ledger        OK 0, BAD_LEDGER 2, BAD_PROOF 2, DIGEST_MISMATCH 3,
//                 PENDING 6, BLOCK_MISMATCH 8
//   inclusion     OK 0, BAD_PROOF 2
//   seal          OK 0, BAD_SEAL 2, BAD_BATCH_PROOF 2, BAD_LEDGER_PROOF 2,
//                 PENDING_LEDGER 6
//   evidence      OK 0, BAD_SIGNATURE 2, HASH_MISMATCH 3, ROOT_MISMATCH 4,
//                 UNKNOWN_CREDENTIAL 5, PENDING_LEDGER 6, RECOUNT_MISMATCH 7,
//                 BAD_LEDGER_PROOF 8, PARTIAL 9, UNKNOWN_FORMAT 10,
//                 BAD_MANIFEST 11
//   every check   BAD_INPUT 64, INTERNAL 70
// A code a check never gives has status 70.
VELMO_API int StatusOf(Check check, Code code);

// What every outcome holds.
struct Outcome {
  Check check = Check::kApproval;
  Code code = Code::kInternal;
  int status = 70;  // the command line's exit status
  std::string out;  // the exact standard output of the command line
  std::string err;  // the exact standard error of the command line
};

// The approval manifest's fields, present unless the code is BAD_SIGNATURE
// or BAD_INPUT.
struct ApprovalDetails {
  bool hasManifest = false;
  std::string approvalNumber;
  std::string approvalId;
  std::string authorityId;
  std::string env;
  std::string validFrom;   // YYYY-MM-DD, Almaty time
  std::string validUntil;  // YYYY-MM-DD, Almaty time
  std::string advertiser;
  std::string mediaSha256;
  std::int64_t mediaSize = 0;
  std::string issuedAt;
  bool outerPresent = false;  // a second (outer) signer signed the envelope
};
struct ApprovalOutcome : Outcome {
  ApprovalDetails details;
};

struct RevokedApproval {
  std::string approvalNumber;
  std::string revokedAt;
  std::string groundCode;
};
struct RevokedDevice {
  std::string deviceId;
  std::string revokedAt;
  std::string certSerial;    // "" when the key digest names the credential
  std::string pubkeySha256;  // "" when the certificate serial names it
};
// The revocation list, filled when the code is OK.
struct RevocationsDetails {
  std::int64_t version = 0;
  std::string env;
  std::string issuedAt;
  std::string notAfter;
  std::vector<RevokedApproval> revoked;
  std::vector<RevokedDevice> revokedDevices;
};
struct RevocationsOutcome : Outcome {
  RevocationsDetails details;
};

// The daily audit anchor, filled when the code is OK (`fileSha256` as soon as
// the file was read).
struct AnchorDetails {
  std::string day;
  std::string env;
  std::int64_t eventCount = 0;
  std::int64_t firstId = 0;
  std::int64_t lastId = 0;
  std::string headHash;
  std::string prevAnchorHash;
  std::string fileSha256;  // of the whole signed file as read, lowercase hex
};
struct AnchorOutcome : Outcome {
  AnchorDetails details;
};

// The ledger day, filled as far as the check got: the digest and leaf count
// once the proof stamps the day's digest, the height once it has a Bitcoin
// attestation.
struct LedgerDetails {
  std::string day;
  std::string digest;  // lowercase hex
  std::int64_t leafCount = 0;
  std::optional<std::int64_t> bitcoinHeight;
  bool headerChecked = false;  // the explorer confirmed the block header
};
struct LedgerOutcome : Outcome {
  LedgerDetails details;
};

// The leaf and its place, filled when the code is OK.
struct InclusionDetails {
  std::string approvalNumber;
  std::string kind;
  std::int64_t index = 0;  // 0-based, as the proof states it
  std::int64_t leafCount = 0;
  std::string day;
  std::string digest;
};
struct InclusionOutcome : Outcome {
  InclusionDetails details;
};

// Filled as far as the seal check got.
struct SealDetails {
  bool signedBody = false;  // the fields below up to prevSealSha256 are the signed seal's
  std::string day;
  std::int64_t batchCount = 0;
  std::int64_t recordCount = 0;
  std::string root;
  std::string prevSealSha256;
  // The batch proof, when one was given and it holds.
  bool batchChecked = false;
  std::int64_t batchId = 0;
  std::int64_t batchSeq = 0;
  std::int64_t batchIndex = 0;  // 0-based
  std::int64_t batchRows = 0;   // the batches the proof places it among
  // The ledger day that holds the seal, when its proof holds.
  bool ledgerChecked = false;
  std::string ledgerDay;
  std::string ledgerDigest;
  std::string ledgerStatus;
  std::int64_t leafIndex = 0;  // 0-based
  std::int64_t leafCount = 0;
  // Lowercase hex SHA-256 of the file's bytes as read, once it was read; and
  // of the signed seal it carries (its "signature" member decoded: the bytes
  // the signature check is given), once the file decodes.
  std::string fileSha256;
  std::string sealSha256;
};
struct SealOutcome : Outcome {
  SealDetails details;
};

// One billing line of a pack.
struct BillingLine {
  std::int64_t accrualId = 0;
  std::string sourceRef;
  std::int64_t plays = 0;
  std::int64_t unitsMilli = 0;  // thousandths of a unit
  std::int64_t amountTiyn = 0;  // hundredths of a tenge
  std::string note;
};
// The plays of one UTC hour and approval.
struct HourPlays {
  std::string hour;  // the start of the hour, "2024-05-01T10:00:00Z"
  std::string approval;
  std::int64_t plays = 0;
};
// One seal member of a pack: its day as the manifest states it, and the
// lowercase hex SHA-256 of the member's bytes as the seal check read them.
struct SealDigest {
  std::string day;
  std::string sha256;
};
// Filled when the pack passed (OK, PARTIAL or PENDING_LEDGER).
struct EvidenceDetails {
  std::int64_t batches = 0;
  std::int64_t plays = 0;
  std::int64_t seals = 0;
  std::vector<BillingLine> lines;
  std::vector<std::string> partial;  // why a batch was taken as declared
  std::vector<std::string> pending;  // why a seal's ledger day is pending
  // The plays per hour and approval summed over the pack's batches, sorted
  // by hour then approval: recounted, or as declared for a partial batch.
  std::vector<HourPlays> hours;
  // One per seal the signed manifest lists, in its order.
  std::vector<SealDigest> sealDigests;
};
struct EvidenceOutcome : Outcome {
  EvidenceDetails details;
};

}  // namespace velmo
