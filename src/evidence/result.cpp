#include "evidence/result.h"

#include <array>

#include <fmt/core.h>

namespace evidence {

namespace {

struct Tier {
  std::string_view name;
  int rank;
};

// Fixed for the life of the program.
constexpr std::array<Tier, 4> kTiers{{{"mtls", 1}, {"signed", 2}, {"attested", 3}, {"native", 4}}};

// A fixed-point figure: one minus sign before the whole part of a negative
// value, then the magnitudes of the whole part and of the fraction. The
// magnitude is taken in unsigned arithmetic so the most negative value prints
// correctly too.
std::string fixedPoint(std::int64_t v, std::uint64_t scale, int digits) {
  const bool negative = v < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return fmt::format("{}{}.{:0{}}", negative ? "-" : "", magnitude / scale, magnitude % scale, digits);
}

constexpr std::array<platform::Tag, 11> kCodeTags{{{"OK"},
                                                   {"PARTIAL"},
                                                   {"PENDING_LEDGER"},
                                                   {"BAD_MANIFEST"},
                                                   {"BAD_SIGNATURE"},
                                                   {"HASH_MISMATCH"},
                                                   {"ROOT_MISMATCH"},
                                                   {"BAD_LEDGER_PROOF"},
                                                   {"UNKNOWN_FORMAT"},
                                                   {"RECOUNT_MISMATCH"},
                                                   {"UNKNOWN_CREDENTIAL"}}};

}  // namespace

std::string_view Name(Code code) { return kCodeTags.at(code).name; }

const platform::Tag& TagOf(Code code) { return kCodeTags.at(code); }

Code CodeOf(const platform::Error& error) {
  for (const platform::Error* e = &error; e != nullptr; e = e->cause())
    for (std::size_t i = 0; i < kCodeTags.size(); ++i)
      if (e->tag() == &kCodeTags[i]) return static_cast<Code>(i);
  return kBadManifest;
}

std::string Describe(const platform::Error& error) {
  const std::string_view code = Name(CodeOf(error));
  return error.message().empty() ? std::string(code) : fmt::format("{}: {}", code, error.message());
}

int TierRank(std::string_view name) {
  for (const Tier& t : kTiers)
    if (t.name == name) return t.rank;
  return 0;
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
