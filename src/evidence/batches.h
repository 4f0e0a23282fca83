// Batch checks: every play batch a manifest lists is checked against its
// body in the pack (credential, chain at receipt, device signature, digest)
// and, unless it is partial, recounted and compared with the contributions
// the manifest declares. The rows of the batches present come back for the
// root and seal checks.
//
//   Checked<std::vector<pop::BatchRow>> rows = checkBatches(pack, manifest, keys, result);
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

// Checks every batch in manifest order; the first failure ends the check.
// Adds to `Batches`, `Plays` and `Partial` of the result. A counter, when
// given, gets the number of listed batches as its total and one for each
// batch a worker has checked.
Checked<std::vector<pop::BatchRow>> checkBatches(const PackReader& pack, const Manifest& manifest,
                                                 const CredentialTable& keys, Result& result,
                                                 progress::Counter* progress = nullptr);

}  // namespace evidence
