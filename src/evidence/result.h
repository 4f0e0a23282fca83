// Outcomes of an evidence pack verification: result codes, the `Failure`
// every check returns, the `Result` a passing pack fills, and the tiers table.
//
//   return evidence::fail(evidence::kHashMismatch, "{} does not match the manifest", path);
//   ...
//   failure.Error() == "HASH_MISMATCH: keys/dev-1.pem does not match the manifest"
//   evidence::ExitCode("HASH_MISMATCH") == 3
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace evidence {

// One result code, an upper snake case text.
using Code = std::string;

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

// The error value of every pack check: a code and a one-line detail.
struct Failure {
  evidence::Code Code;
  std::string Detail;

  // "CODE: detail".
  std::string Error() const { return Code + ": " + Detail; }
};

// What a check returns: a value or the failure that ends the verification.
template <class T>
using Checked = std::expected<T, Failure>;

// Builds a failure whose detail is the formatted message.
template <class... Args>
std::unexpected<Failure> fail(std::string_view code, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Failure>(Failure{Code(code), fmt::format(format, std::forward<Args>(args)...)});
}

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

// The exit status of a result code: OK 0, BAD_SIGNATURE 2, HASH_MISMATCH 3,
// ROOT_MISMATCH 4, UNKNOWN_CREDENTIAL 5, PENDING_LEDGER 6, RECOUNT_MISMATCH 7,
// BAD_LEDGER_PROOF 8, PARTIAL 9, UNKNOWN_FORMAT 10, BAD_MANIFEST 11, any other 64.
int ExitCode(std::string_view code);

}  // namespace evidence
