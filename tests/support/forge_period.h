// A period of published artefacts written to a folder: for each of a run of
// consecutive days the ledger day (inputs and a timestamp file that reached
// Bitcoin), the signed audit anchor, the stats seal with the proof of one of
// its batches; evidence packs that carry the seal of their day; approval
// envelopes with their media files under random names; a few inclusion
// proofs; and the roots everything chains to. Everything is valid at the
// instant the result names.
//
//   forge::Period p = forge::WritePeriod("out", {.days = 3, .packs = 2, .envelopes = 3});
//   // velmo-verify anchor out/anchors/2025-01-02.p7s --ca out/roots.pem --at p.at
//
// How the days link:
// - the anchor of a day carries as "prev_anchor_hash" the SHA-256 of the
//   previous day's anchor file, and "first_id" one past its "last_id";
// - the seal of a day carries as "prev_seal_sha256" the SHA-256 of the
//   previous day's seal file as published (with its ledger record);
// - the seal of a day is a leaf of the next ledger day, so the folder also
//   holds the ledger day after the last one (its inputs and timestamp file).
// The first day links to a day before the period, which the folder does not
// hold.
//
// Faults, each on one day of the period (numbered from 0 here):
// - breakLink: that day's anchor carries a wrong "prev_anchor_hash", still
//   validly signed (and its ledger day carries that anchor body); not the
//   first day, whose link leaves the period anyway;
// - dropDay: that day's anchor, seal (and batch proof) and ledger day are not
//   written; everything else is made as if they were;
// - substituteSeal: the packs of that day carry another validly signed seal
//   of the day (another record count), itself a leaf of the same ledger day,
//   instead of the published one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace forge {

struct PeriodSpec {
  int days = 3;
  int packs = 0;
  int envelopes = 0;
  std::uint64_t seed = 1;
  // Bytes of each media file; unset: a random size from 64 to 4096.
  std::optional<std::size_t> mediaBytes;
  std::string firstDay = "2025-01-01";
  std::optional<int> breakLink;
  std::optional<int> dropDay;
  std::optional<int> substituteSeal;
};

struct Period {
  std::string at;                 // the instant everything is valid at
  std::vector<std::string> days;  // the days of the period, dropped one included
  std::size_t files = 0;          // files written
};

// The last day a period can reach: its certificates end in 2030.
inline constexpr int kMaxPeriodDays = 1800;

// Writes the period into `out`, which must be empty or missing. Throws
// std::invalid_argument for a spec it cannot make (a substituted seal on a day
// without packs) or a folder that holds files, std::runtime_error when a file
// cannot be written.
Period WritePeriod(const std::filesystem::path& out, const PeriodSpec& spec);

}  // namespace forge
