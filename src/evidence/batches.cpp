#include "evidence/batches.h"

#include "devsig/devsig.h"
#include "evidence/times.h"
#include "platform/quote.h"

namespace evidence {

std::string label(const Batch& b) { return fmt::format("batch {} (device {}, sequence {})", b.ID, b.Device, b.Seq); }

pop::CountContext countCtx(const Batch& b, platform::Instant received) {
  return pop::CountContext{received, b.MarkBefore, b.Tier == "mtls" || b.Tier == "signed"};
}

platform::Result<pop::Totals> recount(std::string_view body, const pop::CountContext& ctx) {
  VV_ASSIGN_OR_RETURN(const pop::Batch batch, pop::ParseBatch(body));
  return pop::Count(batch, ctx).Totals;
}

platform::Result<pop::BatchRow> Row(const Batch& b, const std::string& digest) {
  const std::optional<platform::Instant> at = receiptTime(b.ReceivedAt);
  if (!at) return platform::Failf("batch {}: received_at is not a UTC time with microseconds", b.ID);
  return pop::BatchRow{b.ID, b.Device, b.Seq, digest, *at};
}

Checked<std::vector<pop::BatchRow>> checkBatches(const reader& pack, const Manifest& manifest,
                                                 const credentialTable& keys, Result& result) {
  std::vector<pop::BatchRow> rows;
  for (const Batch& b : manifest.Batches) {
    const std::string name = label(b);
    const auto key = keys.find(b.CredRef);
    if (key == keys.end())
      return fail(kUnknownCredential, "{} was signed with {}, which the pack does not hold", name, b.CredRef);
    if (!pack.has(b.File)) continue;  // the root check reports a missing body
    platform::Result<std::string> body = pack.read(b.File);
    if (!body) return fail(kHashMismatch, "{}: {}", name, body.error().message());

    const std::optional<platform::Instant> received = receiptTime(b.ReceivedAt);
    if (received) {
      if (platform::Status chained = key->second.chains(*received); !chained)
        return fail(kUnknownCredential, "{}: the certificate {} does not chain to the root on the day of receipt: {}",
                    name, b.CredRef, chained.error().message());
    }
    if (!devsig::Verify(key->second.pub.get(), *body, b.Signature))
      return fail(kBadSignature, "{}: the signature does not verify with {}", name, b.CredRef);
    const std::string digest = SumHex(*body);
    if (digest != b.SHA256)
      return fail(kHashMismatch, "{}: the body hashes to {}, the manifest lists {}", name, digest, b.SHA256);
    platform::Result<pop::BatchRow> row = Row(b, digest);
    if (!row) return fail(kBadManifest, "{}", row.error().message());
    rows.push_back(std::move(*row));
    ++result.Batches;

    if (b.Partial) {
      result.Partial.push_back(name + ": contributions taken as declared, not recounted");
      continue;
    }
    platform::Result<pop::Totals> counted = recount(*body, countCtx(b, *received));
    if (!counted) return fail(kRecountMismatch, "{}: {}", name, counted.error().message());

    pop::Totals declared;
    for (const Contribution& c : b.Contrib) {
      const std::optional<platform::Instant> hour = hourText(c.Hour);
      if (!hour) return fail(kBadManifest, "{}: bad hour {}", name, platform::Quote(c.Hour));
      std::int64_t& plays = declared[{*hour, c.Approval}];
      // A declared sum past 64 bits cannot equal any recount.
      if (__builtin_add_overflow(plays, c.Plays, &plays))
        return fail(kRecountMismatch, "{}: the declared plays overflow 64-bit arithmetic", name);
    }
    if (counted->size() != declared.size())
      return fail(kRecountMismatch, "{}: the records give {} hour(s) of plays, the manifest lists {}", name,
                  counted->size(), declared.size());
    for (const auto& [cell, plays] : *counted) {
      const auto d = declared.find(cell);
      const std::int64_t listed = d == declared.end() ? 0 : d->second;
      if (plays != listed)
        return fail(kRecountMismatch, "{}: {} play(s) of {} in the hour {}, the manifest lists {}", name, plays,
                    cell.Approval, formatHour(cell.Hour), listed);
      if (__builtin_add_overflow(result.Plays, plays, &result.Plays))
        return fail(kRecountMismatch, "{}: the recounted plays overflow 64-bit arithmetic", name);
    }
  }
  return rows;
}

}  // namespace evidence
