// One-signer status documents: the shared signature checks, the status list
// and the audit anchor.
#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "envelope/status.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace {

using forge::At;
using forge::Pki;

// Holds the trust roots given to the verifier. Intermediates normally travel inside the signed
// file instead, which is why leaving one out there breaks the chain.
pki::Pool poolOf(std::initializer_list<forge::Cert> certs) { return forge::PoolOf(certs); }

// The adjacent literals join into one JSON text. The expiry is written with a +05:00 offset, so
// 05:00 on 8 March means midnight UTC, and dev-2 leaves out two members to show how absent ones
// are read.
const char* kList =
    R"({"v":1,"env":"prod","version":42,"issued_at":"2025-03-01T00:00:00Z","not_after":"2025-03-08T05:00:00+05:00",)"
    R"("revoked":[{"approval_number":"KZ-1","revoked_at":"2025-02-01T10:00:00Z","ground_code":"G7"}],)"
    R"("revoked_devices":[{"device_id":"dev-1","pubkey_sha256":"ab","cert_serial":"01","revoked_at":"2025-02-02T00:00:00Z"},)"
    R"({"device_id":"dev-2","revoked_at":"2025-02-03T00:00:00Z"}]})";

// The numbers agree with each other: ids 100 to 199, both ends included, make 100 events.
const char* kAnchor = R"({"v":1,"env":"prod","day":"2025-03-01","first_id":100,"last_id":199,"event_count":100,)"
                      R"("head_hash":"aa","prev_anchor_hash":"bb"})";

// Lies between the list's issue on 1 March and its expiry on 8 March, and inside the status
// certificate's validity, so a case fails only for the reason it sets up.
const platform::Instant kAt = At("2025-03-05T00:00:00Z");

// Returns a description, not a signed file. Tests change it first and then pass it to
// forge::SignedData, so the signature covers the changed content unless a case asks for damage.
// The signer's certificate is carried beside the intermediate, since the verifier looks for it in
// the file.
forge::SignedDataSpec doc(const std::string& content, const forge::Cert& signer = Pki().status) {
  forge::SignedDataSpec spec;
  spec.content = content;
  spec.certs = {Pki().intermediate, signer};
  spec.signers = {forge::Signer{.cert = signer}};
  return spec;
}

TEST(StatusDocument, ReturnsTheSignedOctetsAndSigner) {
  // Leading and trailing white space must come back unchanged: the result is the signed octets,
  // not a reformatted JSON document.
  const std::string content = " {\"v\":1}\n\t";
  auto got = envelope::VerifyStatusDocument(forge::SignedData(doc(content)), poolOf({Pki().root}), kAt);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, content);
  // The internal function also hands back the signer's certificate, which is compared in its DER
  // form.
  auto signed_ = envelope::internal::verifyStatusSigned(forge::SignedData(doc(content)), poolOf({Pki().root}), kAt);
  ASSERT_TRUE(signed_);
  EXPECT_EQ(signed_->SignerCert, Pki().status.der());
}

TEST(StatusDocument, Refusals) {
  const auto& pki = Pki();
  // A null `change` leaves the valid document as it is, for cases that vary only the instant or
  // the roots. An empty `roots` stands for the usual test root.
  struct Case {
    std::string name;
    std::function<void(forge::SignedDataSpec&)> change;
    std::string message;
    platform::Instant at = kAt;
    std::vector<forge::Cert> roots = {};
  };
  const std::vector<Case> cases = {
      {"two signers", [&](forge::SignedDataSpec& s) { s.signers.push_back(forge::Signer{.cert = pki.status}); },
       "expected one signer, found 2"},
      {"no signer", [](forge::SignedDataSpec& s) { s.signers.clear(); }, "expected one signer, found 0"},
      {"certificate not carried", [&](forge::SignedDataSpec& s) { s.certs = {pki.intermediate}; },
       "the signing certificate is not in the list"},
      {"approval usage only",
       [&](forge::SignedDataSpec& s) {
         // The certificate is added as well as named. Without the first step the case would stop
         // at "the signing certificate is not in the list" and never reach the usage check.
         s.certs.push_back(pki.approval);
         s.signers[0].cert = pki.approval;
       },
       "the signer's certificate does not carry the status signing usage"},
      {"both usages",
       [&](forge::SignedDataSpec& s) {
         // A certificate with both usages is refused with the same message as one without the
         // status usage, so holding the status usage is not enough by itself.
         s.certs.push_back(pki.both);
         s.signers[0].cert = pki.both;
       },
       "the signer's certificate does not carry the status signing usage"},
      {"no usage",
       [&](forge::SignedDataSpec& s) {
         // As in the two cases before, the certificate must be carried for the usage check to be
         // reached.
         s.certs.push_back(pki.noUsage);
         s.signers[0].cert = pki.noUsage;
       },
       "the signer's certificate does not carry the status signing usage"},
      {"wrong digest", [](forge::SignedDataSpec& s) { s.signers[0].messageDigest = crypto::Sha256("x"); },
       "cms: the message digest does not match the content"},
      {"signing time outside the certificate",
       [](forge::SignedDataSpec& s) {
         // One second before the certificate becomes valid at 2024-01-01T00:00:00Z, which tests
         // the lower edge.
         s.signers[0].attrs = {{forge::kOidSigningTime, {forge::asn1::UtcTime(At("2023-12-31T23:59:59Z"))}}};
       },
       "cms: the signing time 2023-12-31T23:59:59Z is outside the certificate's validity 2024-01-01T00:00:00Z to "
       "2030-01-01T00:00:00Z"},
      {"unrelated root", nullptr, "certificate chain: unable to get local issuer certificate", kAt, {pki.otherRoot}},
      {"intermediate not carried", [&](forge::SignedDataSpec& s) { s.certs = {pki.status}; },
       "certificate chain: unable to get local issuer certificate"},
      {"chain judged at the instant, not the signing time",
       [&](forge::SignedDataSpec& s) {
         // The signing time of May 2024 falls inside this certificate's validity, so that check
         // passes and the chain check at kAt is what refuses it. Approval envelopes differ: they
         // judge the chain at the signing time.
         s.certs = {pki.intermediate, pki.statusExpired};
         s.signers[0].cert = pki.statusExpired;
         s.signers[0].attrs = {{forge::kOidSigningTime, {forge::asn1::UtcTime(At("2024-05-01T00:00:00Z"))}}};
       },
       "certificate chain: certificate has expired"},
      {"before the signer's validity", nullptr, "certificate chain: certificate is not yet valid",
       At("2023-06-01T00:00:00Z")},
  };
  for (const Case& c : cases) {
    // Each case starts from a new valid document, so no change carries over into the next one.
    auto spec = doc(kList);
    if (c.change) c.change(spec);
    // Only the first entry of `roots` is used, so a case can name a single replacement root.
    pki::Pool roots = c.roots.empty() ? poolOf({pki.root}) : poolOf({c.roots[0]});
    auto got = envelope::VerifyStatusDocument(forge::SignedData(spec), roots, c.at);
    // A fatal assertion: if one case is accepted, the test stops here, because reading error()
    // from a success would be wrong.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }

  auto corrupt = doc(kList);
  // Checked apart from the table, this damages the signature value and leaves the content and
  // certificates intact.
  corrupt.signers[0].corruptSignature = true;
  auto got = envelope::VerifyStatusDocument(forge::SignedData(corrupt), poolOf({pki.root}), kAt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cms: the signature does not verify");

  auto unreadable = envelope::VerifyStatusDocument("junk", poolOf({pki.root}), kAt);
  ASSERT_FALSE(unreadable);
  // Only the start of the message is compared, because the rest is the CMS reader's own
  // description of the junk.
  EXPECT_TRUE(unreadable.error().message().starts_with("unreadable list: cms: ")) << unreadable.error().message();
}

TEST(StatusDocument, AcceptedVariants) {
  const auto& pki = Pki();
  // No signing time, a pinned intermediate as the only root, an expired
  // signer judged at an earlier instant, the signature over the content.
  auto plain = doc(kList);
  // The chain may end at a trusted certificate that is not self-signed; the root above it is not
  // in the pool.
  EXPECT_TRUE(envelope::VerifyStatusDocument(forge::SignedData(plain), poolOf({pki.intermediate}), kAt));
  // The instant of 31 May 2024 precedes this certificate's expiry, while the same signer is
  // refused at kAt in the refusals above.
  auto expired = doc(kList, pki.statusExpired);
  EXPECT_TRUE(
      envelope::VerifyStatusDocument(forge::SignedData(expired), poolOf({pki.root}), At("2024-05-31T00:00:00Z")));
  auto noAttrs = doc(kList);
  // Status documents may lack signed attributes altogether. An approval envelope in this form is
  // refused for having no signing time.
  noAttrs.signers[0].signedAttrs = false;
  EXPECT_TRUE(envelope::VerifyStatusDocument(forge::SignedData(noAttrs), poolOf({pki.root}), kAt));
  // Signed attributes without a content type; a signing time with two
  // values, of which the first is checked against the certificate.
  auto noContentType = doc(kList);
  noContentType.signers[0].contentType = false;
  EXPECT_TRUE(envelope::VerifyStatusDocument(forge::SignedData(noContentType), poolOf({pki.root}), kAt));
  auto twoTimes = doc(kList);
  // The second value, in 2031, lies after the certificate's end in 2030, so the document passes
  // only if that value is ignored.
  twoTimes.signers[0].attrs = {
      {forge::kOidSigningTime,
       {forge::asn1::UtcTime(At("2025-01-01T00:00:00Z")), forge::asn1::UtcTime(At("2031-01-02T00:00:00Z"))}}};
  EXPECT_TRUE(envelope::VerifyStatusDocument(forge::SignedData(twoTimes), poolOf({pki.root}), kAt));
  // Moving the first value to 2023, before the certificate begins, must cause a refusal. Together
  // the two checks show that the first value is really read.
  twoTimes.signers[0].attrs[0].values[0] = forge::asn1::UtcTime(At("2023-01-01T00:00:00Z"));
  EXPECT_FALSE(envelope::VerifyStatusDocument(forge::SignedData(twoTimes), poolOf({pki.root}), kAt));
}

TEST(StatusList, ReadsTheList) {
  auto r = envelope::VerifyStatus(forge::SignedData(doc(kList)), poolOf({Pki().root}), kAt);
  // The outcome holds an error and a list side by side, not one or the other, so both are checked.
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_TRUE(r.list);
  EXPECT_EQ(r.list->Version, 42);
  EXPECT_EQ(r.list->Env, "prod");
  ASSERT_EQ(r.list->Revoked.size(), 1u);
  EXPECT_EQ(r.list->Revoked[0].GroundCode, "G7");
  ASSERT_EQ(r.list->RevokedDevices.size(), 2u);
  EXPECT_EQ(r.list->RevokedDevices[0].PubkeySHA256, "ab");
  EXPECT_EQ(r.list->RevokedDevices[0].CertSerial, "01");
  // A member absent from the JSON, here cert_serial of dev-2, reads as an empty string and is not
  // a fault.
  EXPECT_EQ(r.list->RevokedDevices[1].CertSerial, "");
}

TEST(StatusList, Expiry) {
  // One file is checked at two instants, so time is the only difference between them.
  const std::string file = forge::SignedData(doc(kList));
  // not_after is 2025-03-08T00:00:00Z, written with an offset.
  auto atEnd = envelope::VerifyStatus(file, poolOf({Pki().root}), At("2025-03-08T00:00:00Z"));
  // The end is inclusive: the list is still good at the very instant of not_after, and half a
  // second later it has expired.
  EXPECT_FALSE(atEnd.error);
  auto after = envelope::VerifyStatus(file, poolOf({Pki().root}), At("2025-03-08T00:00:00.5Z"));
  ASSERT_TRUE(after.error);
  // The message repeats not_after as the document wrote it, offset included, not converted to UTC.
  EXPECT_EQ(after.error->message(), "the list expired at 2025-03-08T05:00:00+05:00");
  // An expired list is still returned next to its error, so a caller can read its version. Faults
  // in the body or the signature return no list.
  ASSERT_TRUE(after.list);
  EXPECT_EQ(after.list->Version, 42);
}

TEST(StatusList, BodyFaults) {
  struct Case {
    std::string content;
    std::string message;  // empty: accepted
  };
  // Taken from the parser itself, so the test checks that its message is passed on without fixing
  // the wording here.
  const std::string notAfterError = platform::ParseRFC3339("2025-03-08").error().message();
  // The last row is accepted and shows the lenient reading: letter case is ignored, the unknown
  // `extra` is skipped, and of the two spellings of version the later one wins, giving 4 instead
  // of 3.
  const Case cases[] = {
      {"{", "list body: unexpected end of JSON input"},
      {R"({"version":"42"})", "list body: json: member \"version\" of StatusList: expected an integer, found a string"},
      {R"({"not_after":"2025-03-08T00:00:00Z"} {})", "list body: invalid character '{' after top-level value"},
      {R"({"not_after":"2025-03-08"})", "not_after: " + notAfterError},
      {R"({"version":1})", "not_after: " + platform::ParseRFC3339("").error().message()},
      {R"({"NOT_AFTER":"2025-03-08T00:00:00Z","extra":[1],"Version":3,"version":4})", ""},
  };
  for (const Case& c : cases) {
    auto r = envelope::VerifyStatus(forge::SignedData(doc(c.content)), poolOf({Pki().root}), kAt);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so r.error is not
      // dereferenced when it is empty.
      EXPECT_FALSE(r.error) << c.content << ": " << r.error->message();
      ASSERT_TRUE(r.list);
      EXPECT_EQ(r.list->Version, 4);
    } else {
      ASSERT_TRUE(r.error) << c.content;
      EXPECT_EQ(r.error->message(), c.message);
      // Unlike expiry, a fault in the body leaves nothing to use, so no list comes with the error.
      EXPECT_FALSE(r.list);
    }
  }
  // A signature failure returns no list.
  auto spec = doc(kList);
  spec.signers[0].corruptSignature = true;
  auto r = envelope::VerifyStatus(forge::SignedData(spec), poolOf({Pki().root}), kAt);
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(r.list);
}

TEST(Anchor, ReadsStrictly) {
  // A valid anchor first, with each field compared, before the table varies the body.
  auto a = envelope::VerifyAnchor(forge::SignedData(doc(kAnchor)), poolOf({Pki().root}), kAt);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Day, "2025-03-01");
  EXPECT_EQ(a->FirstID, 100);
  EXPECT_EQ(a->LastID, 199);
  EXPECT_EQ(a->EventCount, 100);
  EXPECT_EQ(a->HeadHash, "aa");
  EXPECT_EQ(a->PrevAnchorHash, "bb");

  struct Case {
    std::string content;
    bool ok;
  };
  // Reading is stricter than for the status list in that an unknown member is refused, yet text
  // after the object is ignored and letter case does not matter. The day only has to be non-empty,
  // so "d" passes, while a repeated day whose later value is empty fails.
  const Case cases[] = {
      {R"({"v":1,"day":"2025-03-01","extra":1})", false},
      {R"({"v":2,"day":"2025-03-01"})", false},
      {R"({"v":1,"day":""})", false},
      {R"({"v":1})", false},
      {R"({"v":"1","day":"d"})", false},
      {R"({"v":1,"day":"d"} trailing, not read)", true},
      {R"({"V":1,"DAY":"d"})", true},
      {R"({"v":1,"day":"d","day":""})", false},
      {R"({"v":1,"day":null})", false},
      {"", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    auto r = envelope::VerifyAnchor(forge::SignedData(doc(c.content)), poolOf({Pki().root}), kAt);
    EXPECT_EQ(r.has_value(), c.ok) << c.content;
    if (!r) {
      // Every body fault gives this one message, whatever the cause, so callers cannot tell a
      // wrong version from broken JSON.
      EXPECT_EQ(r.error().message(), "anchor body: not a version 1 audit anchor") << c.content;
    }
  }
  // Signature errors pass through unchanged.
  auto approvalSigned = doc(kAnchor, Pki().approval);
  auto r = envelope::VerifyAnchor(forge::SignedData(approvalSigned), poolOf({Pki().root}), kAt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the signer's certificate does not carry the status signing usage");
}

}  // namespace
