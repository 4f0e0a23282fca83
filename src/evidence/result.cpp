#include "evidence/result.h"

#include <array>
#include <utility>

namespace evidence {

namespace {

struct tier {
  std::string_view name;
  int rank;
};

// Fixed for the life of the program.
constexpr std::array<tier, 4> kTiers{{{"mtls", 1}, {"signed", 2}, {"attested", 3}, {"native", 4}}};

constexpr std::array<std::pair<std::string_view, int>, 11> kExitCodes{{
    {kOK, 0},
    {kBadSignature, 2},
    {kHashMismatch, 3},
    {kRootMismatch, 4},
    {kUnknownCredential, 5},
    {kPendingLedger, 6},
    {kRecountMismatch, 7},
    {kBadLedgerProof, 8},
    {kPartial, 9},
    {kUnknownFormat, 10},
    {kBadManifest, 11},
}};

// A fixed-point figure: one minus sign before the whole part of a negative
// value, then the magnitudes of the whole part and of the fraction. The
// magnitude is taken in unsigned arithmetic so the most negative value prints
// correctly too.
std::string fixedPoint(std::int64_t v, std::uint64_t scale, int digits) {
  const bool negative = v < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return fmt::format("{}{}.{:0{}}", negative ? "-" : "", magnitude / scale, magnitude % scale, digits);
}

}  // namespace

int TierRank(std::string_view name) {
  for (const tier& t : kTiers)
    if (t.name == name) return t.rank;
  return 0;
}

int ExitCode(std::string_view code) {
  for (const auto& [c, status] : kExitCodes)
    if (c == code) return status;
  return 64;
}

std::string Summary(const Result& r) {
  std::string out;
  for (const LineResult& l : r.Lines) {
    out += fmt::format("line {}  {}  {} plays  {} units  {} KZT", l.AccrualID, l.SourceRef, l.Plays,
                       fixedPoint(l.UnitsM, 1000, 3), fixedPoint(l.AmountTiyn, 100, 2));
    if (!l.Note.empty()) out += "  (" + l.Note + ")";
    out += '\n';
  }
  return out;
}

}  // namespace evidence
