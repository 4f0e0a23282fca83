// Billing line checks: every impression line of a manifest is recomputed
// from the declared contributions of its structure's billable batches, and
// compared with the line's evidence entries, quantity and amount.
//
//   evidence::Result r;
//   evidence::platform::Status ok = evidence::checkLines(manifest, r);
//   // r.Lines: one LineResult per line; r.Partial: true-up and partial lines
//
// The recomputation reads the manifest alone: the contributions it adds up
// are the declared ones, which the batch checks match against the recounted
// bodies beforehand. Figures are signed 64-bit integers and every sum and
// product of the recomputation is checked: a line whose figures would
// overflow fails with RECOUNT_MISMATCH instead of wrapping into a match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "evidence/manifest.h"
#include "evidence/result.h"
#include "platform/time.h"

namespace evidence {

// One hour of plays of one approval on a line's structure.
struct CellKey {
  std::string structure;
  std::string approval;
  platform::Instant hour;
};

// The note of a line that is not recomputed.
inline constexpr std::string_view kTrueUpNote =
    "a true-up line is the difference to earlier lines of its month and is not recomputed here";

// Appends one LineResult per line to `result.Lines` and the texts of true-up,
// other-kind and partial lines to `result.Partial`; fails at the first line
// that does not recompute (RECOUNT_MISMATCH) or is malformed (BAD_MANIFEST).
platform::Status checkLines(const Manifest& manifest, Result& result);

// Reached by tests; not part of the package's interface.
namespace internal {

// True when an exclusion of the manifest covers the cell for a line created
// at `created`: same structure, an empty or equal approval, a readable
// creation instant not after the line's, and the hour in [From, To).
// Exclusions with a malformed time are ignored.
bool excluded(const Manifest& manifest, const platform::Instant& created, const Line& line, const CellKey& cell);

// The billed amount in tiyn of a quantity in thousandths at a tariff in tiyn
// per thousand units: (quantity * tariff + 500000) / 1000000, truncated toward
// zero; nullopt when the arithmetic overflows.
std::optional<std::int64_t> amountTiyn(std::int64_t quantityM, std::int64_t tariffTiyn);

// The tier that bills a cell: most plays first, then the lower rank (unknown
// tiers rank 0), then the smaller text in byte order.
bool tierBefore(std::string_view a, std::int64_t aPlays, std::string_view b, std::int64_t bPlays);

}  // namespace internal

}  // namespace evidence
