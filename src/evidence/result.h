// Outcomes of an evidence pack verification: result codes, the coded
// `Failure` every check returns, the `Result` a passing pack fills, and the
// tiers table. Which exit status a code gives is the front end's choice.
//
//   return evidence::FailWith(evidence::kHashMismatch, "{} does not match the manifest", path);
//   ...
//   failure.Message() == "HASH_MISMATCH: keys/dev-1.pem does not match the manifest"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace evidence {

// Result codes, upper snake case texts.
inline constexpr std::string_view kOK = "OK";
inline constexpr std::string_view kPartial = "PARTIAL";
inline constexpr std::string_view kPendingLedger = "PENDING_LEDGER";
inline constexpr std::string_view kBadManifest = "BAD_MANIFEST";
inline constexpr std::string_view kBadSignature = "BAD_SIGNATURE";
inline constexpr std::string_view kHashMismatch = "HASH_MISMATCH";
inline constexpr std::string_view kRootMismatch = "ROOT_MISMATCH";
inline constexpr std::string_view kBadLedgerProof = "BAD_LEDGER_PROOF";
inline constexpr std::string_view kUnknownFormat = "UNKNOWN_FORMAT";
inline constexpr std::string_view kRecountMismatch = "RECOUNT_MISMATCH";
inline constexpr std::string_view kUnknownCredential = "UNKNOWN_CREDENTIAL";

// Every pack check returns a value or the coded failure that ends the
// verification.
using platform::Checked;
using platform::Failure;
using platform::FailWith;

// One billing line as the summary prints it.
struct LineResult {
  std::int64_t AccrualID = 0;
  std::string SourceRef;
  std::int64_t Plays = 0;
  std::int64_t UnitsM = 0;
  std::int64_t AmountTiyn = 0;
  std::string Note;
};

// What a passing pack verification returns.
struct Result {
  std::int64_t Batches = 0;  // batches present and checked, partial ones included
  std::int64_t Plays = 0;    // plays recounted from the bodies of batches that are not partial
  std::int64_t Seals = 0;    // seals that passed their checks
  std::vector<LineResult> Lines;
  std::vector<std::string> Partial;
  std::vector<std::string> Pending;
};

// One text line per billing line: "line 7  R-1  12 plays  12.500 units  12.34 KZT",
// then "  (note)" when there is a note, then a line feed. Empty without lines.
std::string Summary(const Result& r);

// The rank of a trust tier: mtls 1, signed 2, attested 3, native 4; any other
// text (letter case matters) 0.
int TierRank(std::string_view tier);

}  // namespace evidence
