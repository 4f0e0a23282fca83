/*
 * Verifies signed status documents and decodes their JSON bodies into status lists and audit
 * anchors. A signed file goes through verifyStatusSigned, which takes it apart, settles on one
 * signer, and checks that signer's usages, signature and certificate chain in turn.
 * VerifyStatusDocument keeps only the content, which VerifyStatus and VerifyAnchor hand to
 * ReadStatusList and ReadAnchor. Those two readers check no signature, so whoever calls them
 * directly must have verified the content first.
 */
#include "envelope/status.h"

#include <fmt/core.h>

#include "envelope/signed_data.h"
#include "pki/chain.h"

namespace envelope {

namespace {

platform::Status decodeRevokedApproval(const json::Value& v, const json::Where& where, RevokedApproval& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Str("approval_number", out.ApprovalNumber), json::Str("revoked_at", out.RevokedAt),
                           json::Str("ground_code", out.GroundCode)});
}

}  // namespace

platform::Status DecodeRevokedDevice(const json::Value& v, const json::Where& where, RevokedDevice& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Str("device_id", out.DeviceID), json::Str("cert_serial", out.CertSerial),
                           json::Str("pubkey_sha256", out.PubkeySHA256), json::Str("revoked_at", out.RevokedAt)});
}

platform::Status DecodeStatusList(const json::Value& v, const json::Where& where, StatusList& out) {
  return json::ReadObject(
      v, where, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("env", out.Env), json::Int("version", out.Version),
       json::Str("issued_at", out.IssuedAt), json::Str("not_after", out.NotAfter),
       json::List<RevokedApproval>("revoked", out.Revoked, "[]envelope.RevokedApproval", decodeRevokedApproval),
       json::List<RevokedDevice>("revoked_devices", out.RevokedDevices, "[]envelope.RevokedDevice",
                                 DecodeRevokedDevice)});
}

platform::Status DecodeAuditAnchor(const json::Value& v, const json::Where& where, AuditAnchor& out) {
  // Anchors are read in strict mode, unlike status lists and their entries, which use the lenient
  // one.
  return json::ReadObject(
      v, where, json::Mode::kStrict,
      {json::Int("v", out.V), json::Str("env", out.Env), json::Str("day", out.Day), json::Int("first_id", out.FirstID),
       json::Int("last_id", out.LastID), json::Int("event_count", out.EventCount), json::Str("head_hash", out.HeadHash),
       json::Str("prev_anchor_hash", out.PrevAnchorHash)});
}

namespace internal {

platform::Result<StatusDocument> verifyStatusSigned(std::string_view file, const pki::Pool& roots,
                                                    const platform::Instant& at) {
  auto parsed = parseSignedData(file);
  if (!parsed) return platform::Fail("unreadable list: " + parsed.error().message());
  const SignedData& sd = *parsed;
  // Exactly one signer is required because the checks below look at index 0 alone; with two
  // signers the second would go unchecked, and with none the index would be out of range.
  if (sd.signers.size() != 1) return platform::Failf("expected one signer, found {}", sd.signers.size());
  X509* cert = signerCert(sd.certs, sd.signers[0].issuer, sd.signers[0].serial);
  if (cert == nullptr) return platform::Fail("the signing certificate is not in the list");
  // A certificate carrying both usages is refused too, with the same message as one that lacks the
  // status usage.
  if (!hasUsage(cert, kOidStatusSigning) || hasApprovalUsage(cert))
    return platform::Fail("the signer's certificate does not carry the status signing usage");
  VV_RETURN_IF_ERROR(checkSignature(sd, 0));
  // The signature check uses no trust store, so this step is what ties the signer to the given
  // roots. A file failing both reports the signature error, as that check runs first.
  if (auto ok = pki::VerifyChain(cert, sd.certPointers(), roots, at); !ok)
    return platform::Fail("certificate chain: " + ok.error().message());
  // The certificate pointer belongs to the parsed document, which ends with this function, so the
  // result takes the DER instead.
  return StatusDocument{sd.content, certificateDer(cert)};
}

}  // namespace internal

platform::Result<std::string> VerifyStatusDocument(std::string_view file, const pki::Pool& roots,
                                                   const platform::Instant& at) {
  VV_ASSIGN_OR_RETURN(StatusDocument doc, internal::verifyStatusSigned(file, roots, at));
  // The explicit move matters: a member of a local is not moved implicitly on return, so the
  // content would be copied.
  return std::move(doc.Content);
}

StatusResult ReadStatusList(std::string_view content, const platform::Instant& at) {
  StatusList list;
  auto doc = json::Parse(content, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return StatusResult{std::nullopt, platform::Error("list body: " + doc.error().message())};
  if (auto ok = DecodeStatusList(*doc, json::Where{"envelope.StatusList", ""}, list); !ok)
    return StatusResult{std::nullopt, platform::Error("list body: " + ok.error().message())};
  auto notAfter = platform::ParseRFC3339(list.NotAfter);
  if (!notAfter) return StatusResult{std::nullopt, platform::Error("not_after: " + notAfter.error().message())};
  // The limit is inclusive: with a not_after of 12:00:00, a check at exactly 12:00:00 passes and
  // any later instant gives the expiry error.
  if (at > *notAfter) {
    // The message must be built before the list is moved into the result, since it reads NotAfter
    // from it.
    platform::Error expired("the list expired at " + list.NotAfter);
    return StatusResult{std::move(list), std::move(expired)};
  }
  return StatusResult{std::move(list), std::nullopt};
}

StatusResult VerifyStatus(std::string_view file, const pki::Pool& roots, const platform::Instant& at) {
  auto content = VerifyStatusDocument(file, roots, at);
  if (!content) return StatusResult{std::nullopt, content.error()};
  return ReadStatusList(*content, at);
}

platform::Result<AuditAnchor> ReadAnchor(std::string_view content) {
  AuditAnchor anchor;
  auto doc = json::Parse(content, json::Trailing::kIgnored);
  bool ok = doc.has_value();
  // Decoding runs only after a successful parse, as there is no value to dereference otherwise.
  // Parse errors, decode errors, a wrong version and an empty day all end in the one message
  // below.
  if (ok) ok = DecodeAuditAnchor(*doc, json::Where{"envelope.AuditAnchor", ""}, anchor).has_value();
  if (!ok || anchor.V != 1 || anchor.Day.empty()) return platform::Fail("anchor body: not a version 1 audit anchor");
  return anchor;
}

platform::Result<AuditAnchor> VerifyAnchor(std::string_view file, const pki::Pool& roots, const platform::Instant& at) {
  VV_ASSIGN_OR_RETURN(const std::string content, VerifyStatusDocument(file, roots, at));
  return ReadAnchor(content);
}

}  // namespace envelope
