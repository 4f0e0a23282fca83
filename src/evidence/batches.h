// Batch checks: every play batch a manifest lists is checked against its
// body in the pack (credential, chain at receipt, device signature, digest)
// and, unless it is partial, recounted and compared with the contributions
// the manifest declares. The rows of the batches present come back, hashed,
// for the root and seal checks.
//
//   platform::Result<std::vector<CheckedRow>> rows = checkBatches(pack, manifest, keys, result);
//
// The recount parses each body as a play batch and counts it with the
// proof-of-play rules, under the batch's receipt instant, event mark and tier.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/credentials.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/result.h"
#include "ledger/merkle.h"
#include "platform/error.h"
#include "platform/time.h"
#include "pop/count.h"
#include "pop/seal.h"
#include "progress/progress.h"

namespace evidence {

// "batch %d (device %s, sequence %d)".
std::string label(const Batch& b);

// Reached by tests and benchmarks; not part of the package's interface.
namespace internal {

// The counting context of one batch: its receipt instant, the event mark
// handed down by the manifest, and whether every play must carry a media
// digest (tiers "mtls" and "signed", exactly).
pop::CountContext countCtx(const Batch& b, platform::Instant received);

// Parses a body as a play batch and counts its plays; the error is the
// parser's message. No entry holds zero plays.
platform::Result<pop::Totals> recount(std::string_view body, const pop::CountContext& ctx);

}  // namespace internal

// The row of a batch with the body's digest; fails with "batch %d:
// received_at is not a UTC time with microseconds".
platform::Result<pop::BatchRow> Row(const Batch& b, const std::string& digest);

// A batch present in the pack that passed its checks: its row of the seal and
// the row's hash (pop::BatchRow::Hash), a leaf of the manifest's root and of
// the seal's. The worker that checked the batch hashes its row, so the root
// and the seal paths need no pass of their own over the rows.
struct CheckedRow {
  pop::BatchRow row;
  ledger::Digest32 hash{};

  // The row with its hash worked out.
  static CheckedRow Of(pop::BatchRow row);
};

// Checks every batch in manifest order; the first failure ends the check.
// Adds to `Batches`, `Plays` and `Partial` of the result. A counter, when
// given, gets the number of listed batches as its total and one for each
// batch a worker has checked.
platform::Result<std::vector<CheckedRow>> checkBatches(const PackReader& pack, const Manifest& manifest,
                                                       const CredentialTable& keys, Result& result,
                                                       progress::Counter* progress = nullptr);

}  // namespace evidence
