/*
 * Checks an approval envelope against its media file and an instant, and reports the outcome as a
 * Verdict. VerifyWith runs the checks in a fixed sequence and returns at the first that fails, so
 * the order decides which code a caller sees when several things are wrong. The inner signature
 * and its certificate chain come before the signed content is decoded; the manifest is then tied
 * to the signed attributes, and only after that do its hash and validity days count. Failures
 * leave through `bad`, without a manifest, or through `with`, which attaches it.
 */
#include "envelope/approval.h"

#include <array>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "envelope/outer.h"
#include "envelope/signed_data.h"
#include "envelope/strings.h"
#include "pki/chain.h"
#include "platform/encoding.h"
#include "tz/tz.h"

namespace envelope {

namespace {

// The bound is inclusive: with `at` at 12:00:00 a signing time of 12:05:00 passes and 12:05:01 is
// refused.
constexpr std::int64_t kFutureToleranceSeconds = 300;
constexpr std::size_t kMediaBuffer = std::size_t{64} * 1024;

// Leaves the manifest empty, so a caller gets no approval data along with this code.
Verdict bad(std::string message) { return Verdict{std::nullopt, platform::Failure(kBadSignature, std::move(message))}; }

// Copies the manifest into the verdict, so OuterPresent has to be set in `m` before the call.
Verdict with(Code code, const Manifest& m, platform::Error e) {
  return Verdict{m, platform::Failure(code, std::move(e))};
}

platform::Status decodeAdvertiser(const json::Value& v, const json::Where& where, Advertiser& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Str("name", out.Name),
                           json::Field{"bin",
                                       [&out](const json::Value& value, const json::Where& w) -> platform::Status {
                                         // The text goes into a local first, so a value that is
                                         // not a string leaves out.BIN as it was. The second
                                         // function resets it to nullopt, which keeps an empty BIN
                                         // distinct from none.
                                         std::string text;
                                         VV_RETURN_IF_ERROR(json::ToString(value, w, text));
                                         out.BIN = std::move(text);
                                         return {};
                                       },
                                       [&out] { out.BIN.reset(); }}});
}

platform::Status decodeMedia(const json::Value& v, const json::Where& where, Media& out) {
  return json::ReadObject(
      v, where, json::Mode::kLenient,
      {json::Str("sha256", out.SHA256), json::Int("size", out.Size), json::Int("duration_ms", out.DurationMs),
       json::Int("width", out.Width), json::Int("height", out.Height)});
}

platform::Status decodeRegulation(const json::Value& v, const json::Where& where, Regulation& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Str("code", out.Code), json::Str("version", out.Version)});
}

// An absent attribute gives nullopt, which VerifyWith refuses just as it refuses a differing text,
// so the attributes read this way are mandatory.
std::optional<std::string> textAttribute(const SignerInfo& signer, std::string_view oid) {
  const auto value = signedAttribute(signer, oid);
  if (!value) return std::nullopt;
  return characterString(*value);
}

}  // namespace

platform::Status DecodeManifest(const json::Value& v, const json::Where& where, Manifest& out) {
  return json::ReadObject(
      v, where, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("env", out.Env), json::Str("note", out.Note),
       json::Str("approval_number", out.ApprovalNumber), json::Str("approval_id", out.ApprovalID),
       json::Str("authority_id", out.AuthorityID),
       json::Object<Advertiser>("advertiser", out.Advertiser, decodeAdvertiser),
       json::Object<Media>("media", out.Media, decodeMedia), json::Str("valid_from", out.ValidFrom),
       json::Str("valid_until", out.ValidUntil),
       json::List<std::string>(
           "structures", out.Structures, "[]string",
           [](const json::Value& item, const json::Where& w, std::string& s) { return json::ToString(item, w, s); }),
       json::Object<Regulation>("regulation", out.Regulation, decodeRegulation), json::Str("issued_at", out.IssuedAt)});
}

platform::Result<Manifest> ReadManifest(std::string_view content) {
  Manifest m;
  auto doc = json::Parse(content, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return platform::Fail("manifest: " + doc.error().message());
  if (auto ok = DecodeManifest(*doc, json::Where{"envelope.Manifest", ""}, m); !ok)
    return platform::Fail("manifest: " + ok.error().message());
  return m;
}

platform::Result<platform::Instant> Manifest::ValidFromInstant() const {
  VV_ASSIGN_OR_RETURN(const platform::CivilDay day, platform::ParseDay(ValidFrom));
  return tz::StartOfDay(day);
}

platform::Result<platform::Instant> Manifest::ValidUntilInstant() const {
  VV_ASSIGN_OR_RETURN(const platform::CivilDay day, platform::ParseDay(ValidUntil));
  // Adding one to a day count lets the last day of a month or year roll over. The next midnight
  // less one second is then 23:59:59, without assuming that the day lasts 24 hours.
  const platform::CivilDay next = platform::CivilFromDays(platform::DaysFromCivil(day) + 1);
  return tz::StartOfDay(next).PlusSeconds(-1);
}

Verdict VerifyWith(std::string_view envelope, Stream& media, const pki::Pool& roots, const platform::Instant& at,
                   const OuterVerifier& outer) {
  // The container and its signer count.
  auto parsed = parseSignedData(envelope);
  if (!parsed) return bad("unreadable envelope: " + parsed.error().message());
  const SignedData& sd = *parsed;
  if (sd.signers.size() != 1 && sd.signers.size() != 2)
    return bad(fmt::format("expected one or two signers, found {}", sd.signers.size()));

  // The inner signer is the one whose certificate carries the approval
  // signing usage; signers whose certificate is missing are skipped.
  std::optional<std::size_t> innerIndex;
  X509* innerCert = nullptr;
  for (std::size_t i = 0; i < sd.signers.size(); ++i) {
    X509* cert = signerCert(sd.certs, sd.signers[i].issuer, sd.signers[i].serial);
    if (cert == nullptr || !hasApprovalUsage(cert)) continue;
    // The search goes on after a match in order to reach this test: with two marked signers,
    // neither could be singled out as the inner one.
    if (innerIndex) return bad("more than one signer carries the approval signing usage");
    innerIndex = i;
    innerCert = cert;
  }
  if (!innerIndex) return bad("no signer whose certificate carries the approval signing usage");
  const SignerInfo& inner = sd.signers[*innerIndex];
  const bool twoSigners = sd.signers.size() == 2;
  // The two indexes are 0 and 1, so 1 - *innerIndex is the other signer: inner 1 gives outer 0.
  // With a single signer the pointer is null and must be read only under twoSigners.
  const SignerInfo* outerSigner = twoSigners ? &sd.signers[1 - *innerIndex] : nullptr;

  // The inner signature, without any trust store.
  if (auto ok = checkSignature(sd, *innerIndex); !ok) return bad(ok.error().message());

  // The signing time, and the instant at which the chain is judged.
  const auto signingAttr = signedAttribute(inner, kOidSigningTime);
  // An absent attribute and an unreadable time both end as nullopt and get the same refusal.
  const auto signing = signingAttr ? parseTime(*signingAttr) : std::nullopt;
  if (!signing) return bad("no signing time");
  if (signing->instant > at.PlusSeconds(kFutureToleranceSeconds))
    return bad(fmt::format("the signing time {} is in the future", formatWrittenTime(*signing)));
  // The earlier of the two instants. An envelope signed a year ago is judged as of its signing, so
  // a certificate that has expired since does not fail it; one signed at 12:03 and checked at
  // 12:00 is judged at 12:00.
  const platform::Instant chainTime = at < signing->instant ? at : signing->instant;

  // The inner certificate's path to a root.
  if (auto ok = pki::VerifyChain(innerCert, sd.certPointers(), roots, chainTime); !ok)
    return bad("certificate chain: " + ok.error().message());

  // The manifest.
  platform::Result<Manifest> read = ReadManifest(sd.content);
  if (!read) return bad(read.error().message());
  Manifest& m = *read;

  // The signed attributes name the same approval.
  const auto number = textAttribute(inner, kOidApprovalNumber);
  const auto authority = textAttribute(inner, kOidAuthorityID);
  const auto env = textAttribute(inner, kOidEnv);
  const auto expiryAttr = signedAttribute(inner, kOidApprovalExpiry);
  const auto expiry = expiryAttr ? parseTime(*expiryAttr) : std::nullopt;
  // The three texts must be present and equal to the manifest's. The expiry only has to be
  // readable here; its value is compared next.
  if (!number || *number != m.ApprovalNumber || !authority || *authority != m.AuthorityID || !env || *env != m.Env ||
      !expiry)
    return bad("signed attributes do not match the manifest");

  // The signed expiry is the last second of the last valid day.
  const auto until = m.ValidUntilInstant();
  // A valid_until that does not parse is refused here too, which is why the expiry test further
  // down can use *until without checking it again.
  if (!until || *until != expiry->instant) return bad("approval-expiry does not match the manifest");

  // The outer signature is bound by its digest in the inner signature.
  const auto outerDigestAttr = signedAttribute(inner, kOidOuterDigest);
  const auto outerDigest = outerDigestAttr ? octetString(*outerDigestAttr) : std::nullopt;
  // Dropping the second signer from a file leaves the inner signature itself intact; this
  // attribute is what reveals the loss.
  if (!twoSigners && outerDigest) return bad("the inner signature commits to an outer signature that is missing");
  if (twoSigners) {
    if (!outerDigest) return bad("the outer signature is not bound by the inner one");
    // The digest covers the outer signature's value, so the outer signature has to exist before
    // the inner one is made.
    if (*outerDigest != crypto::Sha256(signatureValue(*outerSigner)))
      return bad("the outer signature does not match the digest signed by the inner one");
  }
  // Set before the media is read, so that the verdicts for a wrong hash or a day out of range
  // carry it as well.
  m.OuterPresent = twoSigners;

  // The media file, streamed through SHA-256.
  {
    crypto::Sha256Stream hash;
    std::array<char, kMediaBuffer> buf;
    for (;;) {
      auto n = media.Read(buf.data(), buf.size());
      // A stream that fails to read is reported under the same code as a differing file, but with
      // the stream's own error. Zero bytes without an error means the end.
      if (!n) return with(kHashMismatch, m, n.error());
      if (*n == 0) break;
      hash.Update(std::string_view(buf.data(), *n));
    }
    // This compares text, so the manifest's hash must use the same letter case as HexEncode.
    if (platform::HexEncode(hash.Final()) != m.Media.SHA256)
      return with(kHashMismatch, m, platform::Error("the media file differs from the signed manifest"));
  }

  // The validity days, Almaty time, both ends included.
  const auto from = m.ValidFromInstant();
  // valid_from is parsed for the first time here, so a malformed day is reported only once the
  // media hash has matched.
  if (!from) return bad("valid_from: " + from.error().message());
  if (at < *from) return with(kNotYetValid, m, platform::Error("valid from " + m.ValidFrom));
  if (at > *until) return with(kExpiredApproval, m, platform::Error("valid until " + m.ValidUntil));

  // The outer signature, through the caller's verifier.
  if (!m.OuterPresent) return Verdict{m, std::nullopt};
  // An empty verifier does not turn into OK: the caller gets a code of its own and the manifest,
  // and can tell that the outer signature was left unchecked.
  if (!outer)
    return with(kOuterNotVerified, m,
                platform::Error("the inner signature is valid; the outer signature is present but not verified"));
  auto outerView = OuterView(envelope);
  // Failing to build the view counts as a bad envelope and drops the manifest, whereas a refusal
  // by the verifier below keeps it and wraps the verifier's error.
  if (!outerView) return bad("outer view: " + outerView.error().message());
  if (auto ok = outer(*outerView); !ok)
    return with(kOuterInvalid, m,
                platform::Error::Wrap("the outer signature does not verify: " + ok.error().message(), ok.error()));
  return Verdict{m, std::nullopt};
}

}  // namespace envelope
