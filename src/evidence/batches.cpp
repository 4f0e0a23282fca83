#include "evidence/batches.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "archive/zip.h"
#include "crypto/digest.h"
#include "devsig/devsig.h"
#include "evidence/times.h"
#include "platform/encoding.h"
#include "platform/parallel.h"
#include "platform/quote.h"

namespace evidence {

std::string label(const Batch& b) { return fmt::format("batch {} (device {}, sequence {})", b.ID, b.Device, b.Seq); }

namespace internal {

pop::CountContext countCtx(const Batch& b, platform::Instant received) {
  return pop::CountContext{received, b.MarkBefore, b.Tier == "mtls" || b.Tier == "signed"};
}

platform::Result<pop::Totals> recount(std::string_view body, const pop::CountContext& ctx) {
  VV_ASSIGN_OR_RETURN(pop::CountResult counted, pop::CountBody(body, ctx));
  return std::move(counted.Totals);
}

}  // namespace internal

platform::Result<pop::BatchRow> Row(const Batch& b, const std::string& digest) {
  const std::optional<platform::Instant> at = receiptTime(b.ReceivedAt);
  if (!at) return platform::Failf("batch {}: received_at is not a UTC time with microseconds", b.ID);
  return pop::BatchRow{b.ID, b.Device, b.Seq, digest, *at};
}

CheckedRow CheckedRow::Of(pop::BatchRow row) {
  CheckedRow checked{std::move(row), {}};
  const std::string hash = checked.row.Hash();
  std::copy(hash.begin(), hash.end(), checked.hash.begin());
  return checked;
}

namespace {

// What one batch's own checks found. Nothing in it depends on the batches
// before it, so batches can be checked on any thread in any order.
struct BatchOutcome {
  std::optional<CheckedRow> row;  // none when the body is not in the pack
  bool partial = false;
  pop::Totals counted;  // recounted plays, for a batch that is not partial
};

// Bodies from this size on are hashed on a thread of their own while they
// are recounted: hashing 64 MiB takes about 40 ms on one core, which would
// otherwise come before the recount's parallel part. Smaller bodies are many,
// and already spread over the cores one batch each.
constexpr std::size_t kHashBesideRecount = 8u << 20;

// The SHA-256 of `body`, computed on a thread of its own while `alongside`
// runs on this one.
template <class Alongside>
std::string hashBeside(std::string_view body, Alongside&& alongside) {
  std::string sum;
  platform::RunBeside([&sum, body] { sum = crypto::Sha256(body); }, alongside);
  return sum;
}

// The checks of one batch up to the comparison of its recount with the
// manifest, in the order a failure is reported.
platform::Result<BatchOutcome> checkOne(const PackReader& pack, const Batch& b, const std::string& name,
                                        const CredentialTable& keys) {
  BatchOutcome out;
  const auto key = keys.find(b.CredRef);
  if (key == keys.end())
    return Fail(kUnknownCredential, "{} was signed with {}, which the pack does not hold", name, b.CredRef);
  if (!pack.has(b.File)) return out;  // the root check reports a missing body
  platform::Result<std::string> body = pack.read(b.File);
  if (!body) return Fail(kHashMismatch, "{}: {}", name, body.error().message());

  const std::optional<platform::Instant> received = receiptTime(b.ReceivedAt);
  if (received) {
    if (platform::Status chained = key->second.chains(*received); !chained)
      return Fail(kUnknownCredential, "{}: the certificate {} does not chain to the root on the day of receipt: {}",
                  name, b.CredRef, chained.error().message());
  }
  // One pass of SHA-256 over the body serves the signature and the digest. A
  // large body is recounted meanwhile (the recount spreads over the cores);
  // the failures are still reported in the order below.
  std::optional<platform::Result<pop::Totals>> early;
  const std::string sum = [&] {
    if (body->size() < kHashBesideRecount || b.Partial || !received) return crypto::Sha256(*body);
    return hashBeside(*body, [&] { early.emplace(internal::recount(*body, internal::countCtx(b, *received))); });
  }();
  if (!devsig::VerifyDigest(key->second.pub.get(), sum, b.Signature))
    return Fail(kBadSignature, "{}: the signature does not verify with {}", name, b.CredRef);
  const std::string digest = platform::HexEncode(sum);
  if (digest != b.SHA256)
    return Fail(kHashMismatch, "{}: the body hashes to {}, the manifest lists {}", name, digest, b.SHA256);
  platform::Result<pop::BatchRow> row = Row(b, digest);
  if (!row) return Fail(kBadManifest, "{}", row.error().message());
  out.row = CheckedRow::Of(std::move(*row));

  if (b.Partial) {
    out.partial = true;
    return out;
  }
  platform::Result<pop::Totals> counted =
      early ? std::move(*early) : internal::recount(*body, internal::countCtx(b, *received));
  if (!counted) return Fail(kRecountMismatch, "{}: {}", name, counted.error().message());
  out.counted = std::move(*counted);
  return out;
}

// Compares a recount with the contributions the manifest declares and adds
// its plays to the result's total, which is why it runs in manifest order.
platform::Status compareCount(const Batch& b, const std::string& name, const pop::Totals& counted, Result& result) {
  pop::Totals declared;
  for (const Contribution& c : b.Contrib) {
    const std::optional<platform::Instant> hour = hourText(c.Hour);
    if (!hour) return Fail(kBadManifest, "{}: bad hour {}", name, platform::Quote(c.Hour));
    std::int64_t& plays = declared[{*hour, c.Approval}];
    // A declared sum past 64 bits cannot equal any recount.
    if (__builtin_add_overflow(plays, c.Plays, &plays))
      return Fail(kRecountMismatch, "{}: the declared plays overflow 64-bit arithmetic", name);
  }
  if (counted.size() != declared.size())
    return Fail(kRecountMismatch, "{}: the records give {} hour(s) of plays, the manifest lists {}", name,
                counted.size(), declared.size());
  for (const auto& [cell, plays] : counted) {
    const auto d = declared.find(cell);
    const std::int64_t listed = d == declared.end() ? 0 : d->second;
    if (plays != listed)
      return Fail(kRecountMismatch, "{}: {} play(s) of {} in the hour {}, the manifest lists {}", name, plays,
                  cell.Approval, formatHour(cell.Hour), listed);
    if (__builtin_add_overflow(result.Plays, plays, &result.Plays))
      return Fail(kRecountMismatch, "{}: the recounted plays overflow 64-bit arithmetic", name);
  }
  return {};
}

void addPlays(Result& result, std::string hour, const std::string& approval, std::int64_t plays) {
  std::int64_t& sum = result.Hours[{std::move(hour), approval}];
  if (__builtin_add_overflow(sum, plays, &sum))
    sum = plays < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Adds a batch's plays per hour to the result: the recount, or for a partial
// batch its contributions as declared.
void addHours(const Batch& b, const BatchOutcome& one, Result& result) {
  if (!one.partial) {
    for (const auto& [cell, plays] : one.counted) addPlays(result, formatHour(cell.Hour), cell.Approval, plays);
    return;
  }
  for (const Contribution& c : b.Contrib) {
    const std::optional<platform::Instant> hour = hourText(c.Hour);
    addPlays(result, hour ? formatHour(*hour) : c.Hour, c.Approval, c.Plays);
  }
}

// A thread of the batch checks costs about 0.25 ms to start and to make its
// first check (its stack, its own OpenSSL and inflate state). A batch takes
// about 0.15 ms and 2 ms more per MiB of body, so a pack of a few small
// batches, the usual daily pack, is checked sooner on the calling thread
// alone. Each thread gets this many batches, or bytes of bodies, at least.
constexpr std::size_t kBatchesPerThread = 8;
constexpr std::uint64_t kBodyBytesPerThread = 256u << 10;

unsigned threadsFor(const PackReader& pack, const Manifest& manifest) {
  std::uint64_t bodyBytes = 0;  // each at most 64 MiB + 1: no overflow
  for (const Batch& b : manifest.Batches) bodyBytes += pack.declaredSize(b.File);
  const std::uint64_t byCount = (manifest.Batches.size() + kBatchesPerThread - 1) / kBatchesPerThread;
  const std::uint64_t byBytes = bodyBytes / kBodyBytesPerThread;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(std::max(byCount, byBytes), 1, platform::UsableCores()));
}

// Results that may wait, finished, for an earlier batch: enough to keep every
// worker busy behind a slow batch, few enough to bound memory.
constexpr std::size_t kAheadPerWorker = 32;

}  // namespace

platform::Result<std::vector<CheckedRow>> checkBatches(const PackReader& pack, const Manifest& manifest,
                                                       const CredentialTable& keys, Result& result,
                                                       progress::Counter* progress) {
  progress::SetTotal(progress, manifest.Batches.size());
  // The workers share the pack reader: members are read on any thread.
  const unsigned cores = threadsFor(pack, manifest);

  // Batches finish in any order; they are taken in manifest order, so the
  // first failure reported is the first in the manifest.
  std::vector<CheckedRow> rows;
  std::optional<platform::Error> failed;
  platform::OrderedMap<platform::Result<BatchOutcome>>(
      manifest.Batches.size(), cores, kAheadPerWorker * cores,
      [&](unsigned, std::size_t i) {
        const Batch& b = manifest.Batches[i];
        platform::Result<BatchOutcome> one = checkOne(pack, b, label(b), keys);
        progress::Add(progress, 1);
        return one;
      },
      [&](std::size_t i, platform::Result<BatchOutcome>&& one) {
        const Batch& b = manifest.Batches[i];
        if (!one) {
          failed = std::move(one).error();
          return false;
        }
        if (!one->row) return true;
        rows.push_back(std::move(*one->row));
        ++result.Batches;
        addHours(b, *one, result);
        if (one->partial) {
          result.Partial.push_back(label(b) + ": contributions taken as declared, not recounted");
          return true;
        }
        platform::Status compared = compareCount(b, label(b), one->counted, result);
        if (compared) return true;
        failed = std::move(compared).error();
        return false;
      });
  if (failed) return std::unexpected(std::move(*failed));
  return rows;
}

}  // namespace evidence
