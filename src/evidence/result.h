// Outcomes of an evidence pack verification: the result codes, the coded
// errors every check returns, the `Result` a passing pack fills, and the tiers
// table. Which exit status a code gives is the front end's choice.
//
//   return evidence::Fail(evidence::kHashMismatch, "{} does not match the manifest", path);
//   ...
//   evidence::CodeOf(error) == evidence::kHashMismatch;  Name(kHashMismatch) == "HASH_MISMATCH"
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/error.h"

namespace evidence {

// The result codes of a pack verification.
enum Code : unsigned char {
  kOK,
  kPartial,
  kPendingLedger,
  kBadManifest,
  kBadSignature,
  kHashMismatch,
  kRootMismatch,
  kBadLedgerProof,
  kUnknownFormat,
  kRecountMismatch,
  kUnknownCredential,
};

// The code as it is printed, in upper snake case ("HASH_MISMATCH").
std::string_view Name(Code code);

// The tag that marks an error with the code; `CodeOf` reads it back.
const platform::Tag& TagOf(Code code);

// The code an error of a pack check carries (the first one found, outermost
// first); BAD_MANIFEST for an error that carries none.
Code CodeOf(const platform::Error& error);

// "CODE: message", or the code alone when the message is empty: an error of
// a pack check in one line, for logs and tests.
std::string Describe(const platform::Error& error);

// An error with the code and the formatted message: every pack check fails
// with one, and the first ends the verification.
template <class... Args>
std::unexpected<platform::Error> Fail(Code code, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(platform::Error::Base(TagOf(code), fmt::format(format, std::forward<Args>(args)...)));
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

// A seal member as the seal check read it: the day the manifest gives the
// seal, and the SHA-256 of the member's bytes in lowercase hex.
struct SealDigest {
  std::string Day;
  std::string SHA256;
};

// What a passing pack verification returns.
struct Result {
  std::int64_t Batches = 0;  // batches present and checked, partial ones included
  std::int64_t Plays = 0;    // plays recounted from the bodies of batches that are not partial
  std::int64_t Seals = 0;    // seals that passed their checks
  std::vector<LineResult> Lines;
  std::vector<std::string> Partial;
  std::vector<std::string> Pending;
  // Plays per UTC hour ("2024-05-01T10:00:00Z") and approval, summed over the
  // batches: recounted, or as declared for a partial batch (whose hour text
  // is kept as written when it is not one). A sum past 64 bits stays at the
  // limit.
  std::map<std::pair<std::string, std::string>, std::int64_t> Hours;
  // Every seal of the manifest, in its order.
  std::vector<SealDigest> SealDigests;
};

// One text line per billing line: "line 7  R-1  12 plays  12.500 units  12.34 KZT",
// then "  (note)" when there is a note, then a line feed. Empty without lines.
std::string Summary(const Result& r);

// The rank of a trust tier: mtls 1, signed 2, attested 3, native 4; any other
// text (letter case matters) 0.
int TierRank(std::string_view tier);

}  // namespace evidence
