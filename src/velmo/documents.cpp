// The signed status documents: the revocation list and the daily audit anchor.
#include <fmt/core.h>

#include "crypto/digest.h"
#include "envelope/status.h"
#include "velmo/frame.h"

namespace velmo {

namespace {

// Copies the verified list into the library's own record. Both vectors start empty and are filled
// in the list's order, which is also the order Text prints them in.
RevocationsDetails DetailsOf(const envelope::StatusList& list) {
  RevocationsDetails d{.version = list.Version,
                       .env = list.Env,
                       .issuedAt = list.IssuedAt,
                       .notAfter = list.NotAfter,
                       .revoked = {},
                       .revokedDevices = {}};
  // The members are given by position here, unlike the named ones above, so they must follow the
  // declaration order of RevokedApproval; two swapped members of the same type would still
  // compile.
  for (const envelope::RevokedApproval& a : list.Revoked)
    d.revoked.push_back(RevokedApproval{a.ApprovalNumber, a.RevokedAt, a.GroundCode});
  for (const envelope::RevokedDevice& r : list.RevokedDevices)
    d.revokedDevices.push_back(RevokedDevice{r.DeviceID, r.RevokedAt, r.CertSerial, r.PubkeySHA256});
  return d;
}

// Both totals are the sizes of the vectors listed below them, so they agree with the lines that
// follow: two approvals and one device give "2 revoked, 1 device credential(s) revoked" and then
// three indented lines.
std::string Text(const RevocationsDetails& d) {
  std::string text =
      fmt::format("OK version {}, env {}, issued {}, valid until {}, {} revoked, {} device credential(s) revoked\n",
                  d.version, d.env, d.issuedAt, d.notAfter, d.revoked.size(), d.revokedDevices.size());
  for (const RevokedApproval& a : d.revoked)
    text += fmt::format("  {} revoked {}, ground {}\n", a.approvalNumber, a.revokedAt, a.groundCode);
  for (const RevokedDevice& r : d.revokedDevices) {
    // The key digest takes precedence: an entry with both a digest and a serial shows only the
    // digest, and the serial is printed only when the digest is empty.
    const std::string credential =
        r.pubkeySha256.empty() ? "certificate " + r.certSerial : "key sha256 " + r.pubkeySha256;
    text += fmt::format("  device {} revoked {}, {}\n", r.deviceId, r.revokedAt, credential);
  }
  return text;
}

// The roots and the document's bytes, or the outcome of an unusable input.
template <class O>
std::optional<O> ReadDocument(O& o, const Roots& roots, const Input& document, const pki::Pool*& pool,
                              std::string& bytes) {
  // The roots come first, so when both inputs are unusable the message is about the roots. A
  // failure moves `o` into the returned outcome, and the caller must return that one and leave its
  // own `o` alone. `pool` and `bytes` are set only when both inputs were read; an empty result
  // means go on.
  auto p = PoolOf(roots);
  if (!p) return BadInput(std::move(o), p.error().message());
  auto read = Read(document);
  if (!read) return BadInput(std::move(o), read.error().message());
  pool = *p;
  bytes = std::move(*read);
  return std::nullopt;
}

RevocationsOutcome RunRevocations(const Roots& roots, const Input& document, const CheckOptions& options) {
  RevocationsOutcome o = Begin<RevocationsOutcome>(Check::kRevocations);
  // Without an instant in the options this is the current time, taken once before the document is
  // read, so a slow stream does not shift it.
  const platform::Instant at = AtOrNow(options.at);
  const pki::Pool* pool = nullptr;
  std::string bytes;
  if (auto failed = ReadDocument(o, roots, document, pool, bytes)) return std::move(*failed);
  const envelope::StatusResult r = envelope::VerifyStatus(bytes, *pool, at);
  // An expired list comes back with an error too: it is not shown.
  if (r.error || !r.list) return Finish(std::move(o), Code::kBadList, r.error ? r.error->message() : "no list");
  // Filled only after the list is accepted, so a refused list leaves the details empty. Text reads
  // them back, hence the order; code and status stay as Begin set them.
  o.details = DetailsOf(*r.list);
  o.out += Text(o.details);
  return o;
}

AnchorOutcome RunAnchor(const Roots& roots, const Input& document, const CheckOptions& options) {
  AnchorOutcome o = Begin<AnchorOutcome>(Check::kAnchor);
  const platform::Instant at = AtOrNow(options.at);
  const pki::Pool* pool = nullptr;
  std::string bytes;
  if (auto failed = ReadDocument(o, roots, document, pool, bytes)) return std::move(*failed);
  // The digest of the bytes the signature is checked on, so that a caller
  // comparing anchors across days needs no second read of the file.
  o.details.fileSha256 = crypto::Sha256Hex(bytes);
  auto a = envelope::VerifyAnchor(bytes, *pool, at);
  if (!a) return Finish(std::move(o), Code::kBadAnchor, a.error().message());
  // This replaces the whole record, so the digest computed earlier is moved across into the new
  // one. A refused anchor returns before this point and still carries its digest.
  o.details = AnchorDetails{.day = a->Day,
                            .env = a->Env,
                            .eventCount = a->EventCount,
                            .firstId = a->FirstID,
                            .lastId = a->LastID,
                            .headHash = a->HeadHash,
                            .prevAnchorHash = a->PrevAnchorHash,
                            .fileSha256 = std::move(o.details.fileSha256)};
  o.out += fmt::format("OK day {}, env {}, {} event(s), ids {} to {}, head {}, previous anchor {}\n", a->Day, a->Env,
                       a->EventCount, a->FirstID, a->LastID, a->HeadHash, a->PrevAnchorHash);
  return o;
}

}  // namespace

// Guard loads the time zone before the check runs and turns an exception from it into an INTERNAL
// outcome.
RevocationsOutcome VerifyRevocations(const Roots& roots, const Input& document, const CheckOptions& options) {
  return Guard<RevocationsOutcome>(Check::kRevocations, [&] { return RunRevocations(roots, document, options); });
}

AnchorOutcome VerifyAnchor(const Roots& roots, const Input& document, const CheckOptions& options) {
  return Guard<AnchorOutcome>(Check::kAnchor, [&] { return RunAnchor(roots, document, options); });
}

}  // namespace velmo
