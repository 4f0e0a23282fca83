// The evidence check: one pack end to end. A passing pack prints the count
// line and one line per billing line, then its result: PARTIAL wins over
// PENDING_LEDGER, and only the texts of the code shown go to `err`.
#include <fmt/core.h>

#include "archive/zip.h"
#include "evidence/driver.h"
#include "evidence/result.h"
#include "velmo/frame.h"

namespace velmo {

namespace {

// Translates the evidence reader's codes into the library's. There is no default case, so a
// compiler that warns about unhandled enumerators will point here when a code is added.
Code CodeOf(evidence::Code code) {
  switch (code) {
    case evidence::kOK:
      return Code::kOK;
    case evidence::kPartial:
      return Code::kPartial;
    case evidence::kPendingLedger:
      return Code::kPendingLedger;
    case evidence::kBadManifest:
      return Code::kBadManifest;
    case evidence::kBadSignature:
      return Code::kBadSignature;
    case evidence::kHashMismatch:
      return Code::kHashMismatch;
    case evidence::kRootMismatch:
      return Code::kRootMismatch;
    case evidence::kBadLedgerProof:
      return Code::kBadLedgerProof;
    case evidence::kUnknownFormat:
      return Code::kUnknownFormat;
    case evidence::kRecountMismatch:
      return Code::kRecountMismatch;
    case evidence::kUnknownCredential:
      return Code::kUnknownCredential;
  }
  // Reached only by a value that matches no case above; it is reported as an internal failure, not
  // as a verdict on the pack.
  return Code::kInternal;
}

// Copies and does not move, because Run still reads the same result afterwards for its summary and
// for the partial and pending texts.
EvidenceDetails DetailsOf(const evidence::Result& r) {
  EvidenceDetails d{.batches = r.Batches,
                    .plays = r.Plays,
                    .seals = r.Seals,
                    .lines = {},
                    .partial = r.Partial,
                    .pending = r.Pending,
                    .hours = {},
                    .sealDigests = {}};
  for (const evidence::LineResult& l : r.Lines)
    d.lines.push_back(BillingLine{l.AccrualID, l.SourceRef, l.Plays, l.UnitsM, l.AmountTiyn, l.Note});
  // Each key is a pair, which is flattened with its play count into one HourPlays, in the
  // container's own order.
  for (const auto& [cell, plays] : r.Hours) d.hours.push_back(HourPlays{cell.first, cell.second, plays});
  for (const evidence::SealDigest& s : r.SealDigests) d.sealDigests.push_back(SealDigest{s.Day, s.SHA256});
  return d;
}

// A pack in memory is opened from its bytes; "NAME is not a zip file: ..."
// as for a file.
platform::Result<evidence::Result> VerifyBytes(std::string bytes, const std::string& name, const pki::Pool& pool,
                                               platform::Instant at, progress::Counter* counter) {
  // Bytes that do not open as a zip are a finding about the pack (BAD_MANIFEST), whereas bytes
  // that could not be read at all end as a bad input in Run.
  auto zip = archive::ZipArchive::FromBytes(std::move(bytes));
  if (!zip) return evidence::Fail(evidence::kBadManifest, "{} is not a zip file: {}", name, zip.error().message());
  return evidence::VerifyArchive(*zip, pool, at, counter);
}

EvidenceOutcome Run(const Roots& roots, const Input& pack, const EvidenceOptions& options) {
  EvidenceOutcome o = Begin<EvidenceOutcome>(Check::kEvidence);
  const platform::Instant at = AtOrNow(options.at);
  auto pool = PoolOf(roots);
  if (!pool) return BadInput(std::move(o), pool.error().message());
  platform::Result<evidence::Result> r;
  // With bytes or a stream the pack is checked from memory; otherwise `pack.name` is what
  // evidence::Verify opens.
  if (pack.bytes || pack.stream != nullptr) {
    auto bytes = Read(pack);
    if (!bytes) return BadInput(std::move(o), bytes.error().message());
    r = VerifyBytes(std::move(*bytes), pack.name, **pool, at, CounterOf(options.progress));
  } else {
    r = evidence::Verify(pack.name, **pool, at, CounterOf(options.progress));
  }
  // The inner CodeOf takes the evidence code out of the error and the outer one translates it. The
  // details are still empty at this point.
  if (!r) return Finish(std::move(o), CodeOf(evidence::CodeOf(r.error())), r.error().message());

  o.details = DetailsOf(*r);
  o.out +=
      fmt::format("{} batch(es) verified, {} play(s) recounted, {} seal(s) checked\n", r->Batches, r->Plays, r->Seals);
  // The summary has to be added before SetCode, which appends the code's own line to `out`, so
  // that the result comes last.
  o.out += evidence::Summary(*r);
  // With one partial text and two pending ones, `err` gets a single "partial: " line; the two
  // pending texts remain available in the details.
  if (!r->Partial.empty()) {
    SetCode(o, Code::kPartial);
    for (const std::string& text : r->Partial) o.err += "partial: " + text + "\n";
    return o;
  }
  if (!r->Pending.empty()) {
    SetCode(o, Code::kPendingLedger);
    for (const std::string& text : r->Pending) o.err += "pending: " + text + "\n";
    return o;
  }
  // The code is OK since Begin; the call is needed for the line it adds to `out`.
  SetCode(o, Code::kOK);
  return o;
}

}  // namespace

EvidenceOutcome VerifyEvidence(const Roots& roots, const Input& pack, const EvidenceOptions& options) {
  return Guard<EvidenceOutcome>(Check::kEvidence, [&] { return Run(roots, pack, options); });
}

}  // namespace velmo
