// Batch checks: every play batch a manifest lists is checked against its
// body in the pack (credential, chain at receipt, device signature, digest)
// and, unless it is partial, recounted and compared with the contributions
// the manifest declares. The rows of the batches present come back for the
// root and seal checks.
//
//   Checked<std::vector<batchRow>> rows = checkBatches(pack, manifest, keys, result, recount);
//
// The recount itself (parsing a play batch and counting its plays) belongs
// to the proof-of-play package; it reaches this check as `recountFn`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evidence/credentials.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/result.h"
#include "platform/error.h"
#include "platform/time.h"

namespace evidence {

// A received batch as the seal sees it. SEAM: the same five members as the
// proof-of-play batch row; becomes that type when the package is merged.
struct batchRow {
  std::int64_t ID = 0;
  std::string Owner;
  std::int64_t BatchSeq = 0;
  std::string SHA256;
  platform::Instant ReceivedAt;
};

// The counting context of one batch: its receipt instant, the event mark
// handed down by the manifest, and whether every play must carry a media
// digest (tiers "mtls" and "signed", exactly).
struct countContext {
  platform::Instant Received;
  std::int64_t MarkBefore = 0;
  bool Strict = false;
};

// Plays per (start of a UTC hour, approval number).
using hourApproval = std::pair<platform::Instant, std::string>;
using playTotals = std::map<hourApproval, std::int64_t>;

// SEAM: parses a batch body as a play batch and counts its plays; the error
// is the parser's message. No entry of zero plays.
using recountFn = std::function<platform::Result<playTotals>(std::string_view body, const countContext& ctx)>;

// "batch %d (device %s, sequence %d)".
std::string label(const Batch& b);

countContext countCtx(const Batch& b, platform::Instant received);

// The row of a batch with the body's digest; fails with "batch %d:
// received_at is not a UTC time with microseconds".
platform::Result<batchRow> Row(const Batch& b, const std::string& digest);

// Checks every batch in manifest order; the first failure ends the check.
// Adds to `Batches`, `Plays` and `Partial` of the result.
Checked<std::vector<batchRow>> checkBatches(const reader& pack, const Manifest& manifest, const credentialTable& keys,
                                            Result& result, const recountFn& recount);

}  // namespace evidence
