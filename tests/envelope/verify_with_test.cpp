// Approval envelopes checked end to end: every result code and message
// reached through a real cause, in the order the checks run.
#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "envelope/approval.h"
#include "envelope/outer.h"
#include "platform/encoding.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"
#include "tz/tz.h"

namespace {

using forge::At;
using forge::Pki;
using namespace std::string_literals;

// Holds only the trust roots; the intermediate is expected to travel in the envelope.
pki::Pool poolOf(std::initializer_list<forge::Cert> certs) { return forge::PoolOf(certs); }

// One approval envelope under construction: a matching media file and
// manifest, the inner signer first and, with `two`, an outer signer bound by
// the inner one.
struct Approval {
  // Hashed once, in the constructor. A test that replaces the media and wants a match must also
  // refresh m.sha256 and then spec.content.
  std::string media = "approved media file\n";
  // The values the manifest was written from. Changing them after construction does not alter
  // spec.content.
  forge::ManifestValues m;
  forge::SignedDataSpec spec;

  // The default signing time lies two days before the default first valid day, which is allowed:
  // signing and validity are checked separately.
  explicit Approval(bool two = false, forge::ManifestValues values = {},
                    platform::Instant signingTime = At("2025-02-27T10:00:00Z")) {
    // The caller's values are taken first and the hash is set after them, so any sha256 passed in
    // is overwritten. The JSON must be written after both steps.
    m = std::move(values);
    m.sha256 = crypto::Sha256Hex(media);
    const auto& pki = Pki();
    spec.content = forge::ManifestJSON(m);
    // The order matters to the tests below: several erase begin() + 1 to remove the approval
    // certificate and keep the intermediate.
    spec.certs = {pki.intermediate, pki.approval};
    // The attributes repeat the manifest's number, authority, environment and last day, so the two
    // agree until a test changes one side. For 2025-03-31 the expiry is 18:59:59Z, the last second
    // of that day in Almaty. When validUntil is not a day, a fixed instant takes its place so that
    // an envelope can still be built.
    forge::Signer inner{
        .cert = pki.approval,
        .attrs = forge::ApprovalAttrs({.signingTime = signingTime,
                                       .approvalNumber = m.approvalNumber,
                                       .authority = m.authority,
                                       .env = m.env,
                                       .expiry = platform::ParseDay(m.validUntil) ? forge::AlmatyEndOfDay(m.validUntil)
                                                                                  : At("2025-03-02T18:59:59Z")})};
    spec.signers = {inner};
    if (two) {
      spec.certs.push_back(pki.outer);
      // The index, in spec.signers, of the signer whose signature the inner one commits to. It has
      // to follow the outer signer if the order changes.
      spec.signers[0].bindOuter = 1;
      spec.signers.push_back(
          forge::Signer{.cert = pki.outer, .attrs = forge::ApprovalAttrs({.signingTime = signingTime})});
    }
  }

  // Relies on the inner signer being at index 0, so it must not be used after the signers have
  // been swapped.
  std::vector<forge::Attribute>& innerAttrs() { return spec.signers[0].attrs; }
  // Encodes and signs the description as it stands at the time of the call. Changes made earlier
  // are therefore covered by a valid signature, and later ones need another call.
  std::string file() const { return forge::SignedData(spec); }
};

// Inside the default validity of 1 to 31 March 2025 and after the default signing time, so an
// unchanged approval passes.
const platform::Instant kAt = At("2025-03-10T12:00:00Z");

// Without an outer verifier the argument is an empty function, which is a case of its own: a
// second signature is then reported as present but not verified. The default pool is a temporary
// that lives until the call ends.
envelope::Verdict verify(const std::string& file, std::string_view media, platform::Instant at = kAt,
                         const envelope::OuterVerifier& outer = nullptr,
                         const pki::Pool& roots = poolOf({Pki().root})) {
  // A stream is used up by reading, so each check gets its own.
  envelope::BytesStream stream(media);
  return envelope::VerifyWith(file, stream, roots, at, outer);
}

envelope::Verdict verify(const Approval& a, platform::Instant at = kAt,
                         const envelope::OuterVerifier& outer = nullptr) {
  // Signs the envelope anew on each call and pairs it with the approval's own media.
  return verify(a.file(), a.media, at, outer);
}

// Checks that code, failure and manifest agree with each other. For kOK the message argument is
// not used.
void expectVerdict(const envelope::Verdict& v, envelope::Code code, const std::string& message,
                   const std::string& name = "") {
  EXPECT_EQ(v.code(), code) << name << ": " << (v.failure ? v.failure->Detail.message() : "(no failure)");
  if (code == envelope::kOK) {
    EXPECT_FALSE(v.failure) << name << ": " << v.failure->Detail.message();
  } else {
    // A fatal assertion in a helper leaves only the helper. The calling test goes on, so its own
    // later uses of the failure or manifest are not guarded by this line.
    ASSERT_TRUE(v.failure) << name;
    EXPECT_EQ(v.failure->Detail.message(), message) << name;
  }
  // The manifest is returned with every code except kBadSignature. An expired approval or a wrong
  // media file still shows what was signed, while an envelope with a bad signature shows nothing.
  EXPECT_EQ(v.manifest.has_value(), code != envelope::kBadSignature) << name;
}

class VerifyWith : public ::testing::Test {
 protected:
  // The validity days are reckoned in Almaty time, so the zone data is loaded before each test. If
  // loading fails, the fatal assertion keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(tz::Load()); }
};

TEST_F(VerifyWith, OneSignerWithoutVerifierIsOK) {
  Approval a;
  auto v = verify(a);
  // With a single signer no outer verifier is needed: the result is kOK, not kOuterNotVerified.
  expectVerdict(v, envelope::kOK, "");
  ASSERT_TRUE(v.manifest);
  EXPECT_FALSE(v.manifest->OuterPresent);
  EXPECT_EQ(v.manifest->ApprovalNumber, "KZ-2025-000123");
  EXPECT_EQ(v.manifest->ValidFrom, "2025-03-01");
  EXPECT_EQ(v.manifest->ValidUntil, "2025-03-31");
  EXPECT_EQ(v.manifest->Env, "prod");
  EXPECT_EQ(v.manifest->Media.DurationMs, 15000);
  EXPECT_EQ(v.manifest->Advertiser.Name, "Test Advertiser");
  // The BIN is optional, and an absent one stays empty instead of becoming an empty string.
  EXPECT_FALSE(v.manifest->Advertiser.BIN);
  EXPECT_EQ(v.manifest->Structures, std::vector<std::string>{"billboard"});
}

TEST_F(VerifyWith, TwoSigners) {
  // The inner signer is recognised by its certificate's usage, not by its position, so both orders
  // must give the same results.
  for (bool innerFirst : {true, false}) {
    Approval a(true);
    if (!innerFirst) {
      std::swap(a.spec.signers[0], a.spec.signers[1]);
      // After the swap the inner signer is at index 1 and the outer at 0, so the binding has to
      // point at 0. Left at 1, it would refer to the inner signer itself.
      a.spec.signers[1].bindOuter = 0;
    }
    // One encoded file serves all three checks, so the outer verifier is the only thing that
    // changes.
    const std::string file = a.file();
    // A missing verifier is not success: the caller gets a separate code and can still read the
    // manifest.
    auto none = verify(file, a.media);
    expectVerdict(none, envelope::kOuterNotVerified,
                  "the inner signature is valid; the outer signature is present but not verified");
    EXPECT_TRUE(none.manifest->OuterPresent);

    std::string seen;
    auto ok = verify(file, a.media, kAt, [&](std::string_view view) -> platform::Status {
      // Copies the octets, because a string_view does not own what it points to and may not
      // outlive the call.
      seen = view;
      // An empty Status means that the verifier accepted the signature.
      return {};
    });
    expectVerdict(ok, envelope::kOK, "");
    EXPECT_TRUE(ok.manifest->OuterPresent);
    // Building the view separately from the same file shows that the verifier receives exactly
    // these octets and not the file itself.
    auto expectedView = envelope::OuterView(file);
    ASSERT_TRUE(expectedView);
    EXPECT_EQ(seen, *expectedView);

    auto rejected = verify(file, a.media, kAt, [](std::string_view) -> platform::Status {
      // Stands for a verifier that could not reach an answer. That is reported as kOuterInvalid,
      // just like a signature that was refused.
      return platform::Fail(platform::Error::Base("test.unreachable", "outer_unavailable: connection refused"));
    });
    expectVerdict(rejected, envelope::kOuterInvalid,
                  "the outer signature does not verify: outer_unavailable: connection refused");
    // The verifier's error is kept as the cause, not only copied into the message, so callers can
    // still match it by its identifier.
    ASSERT_TRUE(rejected.failure->Detail.cause());
    EXPECT_TRUE(rejected.failure->Detail.Is("test.unreachable"));
  }
}

TEST_F(VerifyWith, ContainerAndSignerFaults) {
  const auto& pki = Pki();
  // A null `change` marks the case that keeps the envelope and swaps the trusted root instead.
  struct Case {
    std::string name;
    std::function<void(Approval&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"three signers",
       [&](Approval& a) {
         // Two signers on top of the original make three. The count is checked before any
         // certificate is looked at.
         a.spec.signers.push_back(forge::Signer{.cert = pki.outer});
         a.spec.signers.push_back(forge::Signer{.cert = pki.outer});
       },
       "expected one or two signers, found 3"},
      {"no signers", [](Approval& a) { a.spec.signers.clear(); }, "expected one or two signers, found 0"},
      {"two approval signers",
       [&](Approval& a) {
         // The second signer holds the same usage and repeats the same attributes, so it is
         // unclear which of the two is the inner one, and the envelope is refused.
         a.spec.certs.push_back(pki.approval2);
         a.spec.signers.push_back(forge::Signer{.cert = pki.approval2, .attrs = a.innerAttrs()});
       },
       "more than one signer carries the approval signing usage"},
      {"no approval usage",
       [&](Approval& a) {
         // The certificate is carried, so the refusal comes from its missing usage and not from a
         // failed lookup.
         a.spec.certs.push_back(pki.noUsage);
         a.spec.signers[0].cert = pki.noUsage;
       },
       "no signer whose certificate carries the approval signing usage"},
      {"inner certificate not carried", [&](Approval& a) { a.spec.certs = {pki.intermediate}; },
       "no signer whose certificate carries the approval signing usage"},
      {"signer names a certificate it does not hold",
       [&](Approval& a) {
         // Signed by the approval key but named as approval2 (also carried).
         a.spec.certs.push_back(pki.approval2);
         // Removes the approval certificate and leaves the intermediate and approval2. The
         // signature is then checked with the key of approval2, which did not make it.
         a.spec.certs.erase(a.spec.certs.begin() + 1);
         a.spec.signers[0].nameAs = pki.approval2;
       },
       "cms: the signature does not verify"},
      {"corrupt signature", [](Approval& a) { a.spec.signers[0].corruptSignature = true; },
       "cms: the signature does not verify"},
      {"message digest of other content",
       [](Approval& a) { a.spec.signers[0].messageDigest = crypto::Sha256("other"); },
       "cms: the message digest does not match the content"},
      {"signing time outside the certificate",
       [&](Approval& a) {
         // The certificate is valid only from 2031, so the signing time of February 2025 falls
         // before it. The signer is named correctly and the signature holds.
         a.spec.certs.push_back(pki.approvalFuture);
         a.spec.certs.erase(a.spec.certs.begin() + 1);
         a.spec.signers[0].cert = pki.approvalFuture;
       },
       "cms: the signing time 2025-02-27T10:00:00Z is outside the certificate's validity "
       "2031-01-01T00:00:00Z to 2035-01-01T00:00:00Z"},
      {"no signing time", [](Approval& a) { forge::DropAttr(a.innerAttrs(), forge::kOidSigningTime); },
       "no signing time"},
      {"signing time not a time",
       [](Approval& a) {
         // The tag is that of UTCTime, but the text lacks the seconds and the closing Z. A time
         // that cannot be read counts as no signing time.
         forge::SetAttr(a.innerAttrs(), forge::kOidSigningTime, {forge::asn1::Element(0x17, "2502271000")});
       },
       "no signing time"},
      {"signing time as text",
       [](Approval& a) {
         // The text would be a proper UTCTime, but the type is a UTF-8 string. The type decides,
         // so this also counts as absent.
         forge::SetAttr(a.innerAttrs(), forge::kOidSigningTime, {forge::asn1::Utf8("250227100000Z")});
       },
       "no signing time"},
      {"signing time six minutes ahead",
       [](Approval& a) {
         // 360 seconds ahead is beyond the tolerance of 300, which gives 12:06:00Z in the message.
         forge::SetAttr(a.innerAttrs(), forge::kOidSigningTime, {forge::asn1::UtcTime(kAt.PlusSeconds(360))});
       },
       "the signing time 2025-03-10T12:06:00Z is in the future"},
      {"signing time ahead, written in another zone",
       [](Approval& a) {
         // 301 seconds is the first whole second past the tolerance. The message shows the time in
         // the zone it was written in: 12:05:01Z becomes 17:05:01+05:00.
         forge::SetAttr(a.innerAttrs(), forge::kOidSigningTime,
                        {forge::asn1::GeneralizedTime(kAt.PlusSeconds(301), 5 * 3600)});
       },
       "the signing time 2025-03-10T17:05:01+05:00 is in the future"},
      {"chain to an unrelated root", nullptr, "certificate chain: unable to get local issuer certificate"},
      {"intermediate not carried", [&](Approval& a) { a.spec.certs = {pki.approval}; },
       "certificate chain: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    // A new approval for each case, so changes do not add up.
    Approval a;
    if (c.change) c.change(a);
    // The case without a change is run against a root that did not issue the chain. The other
    // cases use the usual root.
    auto v = c.change ? verify(a) : verify(a.file(), a.media, kAt, nullptr, poolOf({pki.otherRoot}));
    // All these causes share one code and differ only in the message, and expectVerdict also
    // requires that no manifest is returned.
    expectVerdict(v, envelope::kBadSignature, c.message, c.name);
  }
}

TEST_F(VerifyWith, UnreadableEnvelope) {
  // The empty media does not matter here, because the envelope is refused before the media is
  // read.
  auto garbage = verify("not a signed-data file", "");
  EXPECT_EQ(garbage.code(), envelope::kBadSignature);
  ASSERT_TRUE(garbage.failure);
  // Only the start is fixed; the remainder is the CMS reader's own text.
  EXPECT_TRUE(garbage.failure->Detail.message().starts_with("unreadable envelope: cms: "))
      << garbage.failure->Detail.message();

  // A ContentInfo of plain data.
  const std::string data =
      forge::asn1::Seq(forge::asn1::Oid(forge::kOidData) + forge::asn1::Element(0xa0, forge::asn1::Octets("x")));
  // Unlike the garbage above, this is well-formed, and it is refused for its content type.
  expectVerdict(verify(data, ""), envelope::kBadSignature,
                "unreadable envelope: cms: the content type is not signed-data");
}

TEST_F(VerifyWith, SigningTimeToleranceAndChainTime) {
  // Exactly five minutes ahead passes; the chain is then judged at `at`.
  for (std::int64_t ahead : {240, 300}) {
    // With kAt at noon, 300 seconds ahead is 12:05:00Z and still passes, while 301 seconds is
    // refused among the signer faults. The limit is inclusive.
    Approval a;
    forge::SetAttr(a.innerAttrs(), forge::kOidSigningTime, {forge::asn1::UtcTime(kAt.PlusSeconds(ahead))});
    expectVerdict(verify(a), envelope::kOK, "", std::to_string(ahead));
  }
  // A signing time in the past: the chain is judged then, so a certificate
  // that has expired since still validates.
  Approval old({}, {}, At("2024-05-01T00:00:00Z"));
  const auto& pki = Pki();
  // The signing time of 1 May 2024 lies inside this certificate's validity, while kAt lies after
  // it. The approval is accepted because the signing time is the one that counts, and the validity
  // days are still judged at kAt.
  old.spec.certs = {pki.intermediate, pki.approvalExpired};
  old.spec.signers[0].cert = pki.approvalExpired;
  expectVerdict(verify(old), envelope::kOK, "");
}

TEST_F(VerifyWith, ManifestFaults) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The envelope around each body is validly signed, so these faults come from reading the
  // manifest. A nested member is named by its full path, as in media.sha256.
  const Case cases[] = {
      {"{", "manifest: unexpected end of JSON input"},
      {R"({"v":1} x)", "manifest: invalid character 'x' after top-level value"},
      {R"({"v":"1"})", "manifest: json: member \"v\" of Manifest: expected an integer, found a string"},
      {R"({"media":{"sha256":5}})",
       "manifest: json: member \"media.sha256\" of Manifest: expected a string, found a number"},
      {R"([])", "manifest: json: Manifest: expected an object, found an array"},
  };
  for (const Case& c : cases) {
    Approval a;
    // Only the content is replaced and the attributes keep their values. The reading fault must be
    // reported before the attributes are compared.
    a.spec.content = c.content;
    expectVerdict(verify(a), envelope::kBadSignature, c.message, c.content);
  }
}

TEST_F(VerifyWith, ManifestReadingIsLenient) {
  Approval a;
  // Other letter case, an unknown member, a repeated member (the later wins)
  // and white space after the document.
  a.spec.content = R"({"APPROVAL_NUMBER":"KZ-2025-000123","Env":"prod","authority_id":"wrong","authority_id":"AUTH-7",)"
                   R"("extra":{"x":[1,2]},"media":{"SHA256":")" +
                   a.m.sha256 +
                   R"("},"valid_from":"2025-03-01","valid_until":"2025-03-31","note":null} )"
                   "\n";
  // The attributes still say AUTH-7, so the approval passes only if the later authority_id is the
  // one kept. Had the first been used, the result would be a mismatch.
  auto v = verify(a);
  expectVerdict(v, envelope::kOK, "");
  EXPECT_EQ(v.manifest->AuthorityID, "AUTH-7");
  // A null value reads like an absent member and leaves the text empty.
  EXPECT_EQ(v.manifest->Note, "");
}

TEST_F(VerifyWith, SignedAttributesAgainstTheManifest) {
  using forge::asn1::Utf8;
  // Each case replaces or removes one attribute and leaves the manifest as it is.
  struct Case {
    std::string name;
    std::string oid;
    std::vector<std::string> values;  // empty: attribute removed
    std::string message;              // empty: passes
  };
  // Also used when the expiry attribute is missing or is not a time. The separate expiry message
  // is kept for a readable time that differs.
  const std::string mismatch = "signed attributes do not match the manifest";
  const std::string expiry = "approval-expiry does not match the manifest";
  // Text is compared by its characters and not by its encoding, so the same number as
  // PrintableString or BMPString passes, while '@', which PrintableString does not allow, makes
  // the value unreadable. The expiry is compared as an instant: 23:59:59 at +05:00 and 18:59:59Z
  // are equal. One hour earlier is 17:59:59Z, the end of the day at UTC+6, and is refused.
  const Case cases[] = {
      {"number differs", forge::kOidApprovalNumber, {Utf8("KZ-2025-000124")}, mismatch},
      {"number in other case", forge::kOidApprovalNumber, {Utf8("kz-2025-000123")}, mismatch},
      {"number absent", forge::kOidApprovalNumber, {}, mismatch},
      {"number as PrintableString", forge::kOidApprovalNumber, {forge::asn1::Printable("KZ-2025-000123")}, ""},
      {"number as BMPString", forge::kOidApprovalNumber, {forge::asn1::Bmp(u"KZ-2025-000123")}, ""},
      {"number as a bad PrintableString",
       forge::kOidApprovalNumber,
       {forge::asn1::Printable("KZ-2025-000123@")},
       mismatch},
      {"number as an integer", forge::kOidApprovalNumber, {forge::asn1::Int(123)}, mismatch},
      {"first value counts", forge::kOidApprovalNumber, {Utf8("KZ-2025-000123"), Utf8("KZ-2025-000124")}, ""},
      {"second value does not count",
       forge::kOidApprovalNumber,
       {Utf8("KZ-2025-000122"), Utf8("KZ-2025-000123")},
       mismatch},
      {"authority differs", forge::kOidAuthorityID, {Utf8("AUTH-8")}, mismatch},
      {"authority absent", forge::kOidAuthorityID, {}, mismatch},
      {"env differs", forge::kOidEnv, {Utf8("test")}, mismatch},
      {"env absent", forge::kOidEnv, {}, mismatch},
      {"expiry absent", forge::kOidApprovalExpiry, {}, mismatch},
      {"expiry not a time", forge::kOidApprovalExpiry, {Utf8("20250331185959Z")}, mismatch},
      {"expiry the next midnight",
       forge::kOidApprovalExpiry,
       {forge::asn1::GeneralizedTime(forge::AlmatyEndOfDay("2025-03-31").PlusSeconds(1))},
       expiry},
      {"expiry in Almaty time",
       forge::kOidApprovalExpiry,
       {forge::asn1::GeneralizedTime(forge::AlmatyEndOfDay("2025-03-31"), 5 * 3600)},
       ""},
      {"expiry as UTCTime in another zone",
       forge::kOidApprovalExpiry,
       {forge::asn1::UtcTime(forge::AlmatyEndOfDay("2025-03-31"), -3 * 3600)},
       ""},
      {"expiry at the old offset",
       forge::kOidApprovalExpiry,
       {forge::asn1::GeneralizedTime(forge::AlmatyEndOfDay("2025-03-31").PlusSeconds(-3600))},
       expiry},
  };
  for (const Case& c : cases) {
    Approval a;
    // An empty list removes the attribute altogether, since an attribute with no values would be a
    // different case.
    if (c.values.empty()) forge::DropAttr(a.innerAttrs(), c.oid);
    else forge::SetAttr(a.innerAttrs(), c.oid, c.values);
    if (c.message.empty()) expectVerdict(verify(a), envelope::kOK, "", c.name);
    else expectVerdict(verify(a), envelope::kBadSignature, c.message, c.name);
  }

  // The first of two attributes of one type counts. In DER order an
  // attribute with a smaller encoding comes first.
  for (const auto& [second, code] : {std::pair{"zzzz", envelope::kOK}, std::pair{"aaaa", envelope::kBadSignature}}) {
    // "prod", "zzzz" and "aaaa" have the same length, so their letters decide the order: "prod"
    // sorts before "zzzz" and is read, but after "aaaa", which is then read in its place and does
    // not match.
    Approval twice;
    // Adds a second attribute of the same type, unlike the cases above, which put two values into
    // one attribute.
    twice.innerAttrs().push_back({forge::kOidEnv, {Utf8(second)}});
    expectVerdict(verify(twice), code, code == envelope::kOK ? "" : mismatch, second);
  }

  // A ValidUntil that is not a day cannot match any expiry.
  forge::ManifestValues bad;
  // Well formed but not in the calendar. A parser that rolled over would turn it into 2 March.
  bad.validUntil = "2025-02-30";
  Approval notADay(false, bad);
  // This is the last second of 2 March in Almaty, the instant that a rolled-over 30 February would
  // give. The refusal shows that no such rolling takes place.
  forge::SetAttr(notADay.innerAttrs(), forge::kOidApprovalExpiry,
                 {forge::asn1::GeneralizedTime(At("2025-03-02T18:59:59Z"))});
  expectVerdict(verify(notADay), envelope::kBadSignature, expiry);
}

TEST_F(VerifyWith, OuterBinding) {
  // `two` decides whether the envelope has an outer signer, and `change` then alters what the
  // inner one says about it.
  struct Case {
    std::string name;
    bool two;
    std::function<void(Approval&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"single signer commits to an outer one", false,
       [](Approval& a) { a.spec.signers[0].outerDigest = crypto::Sha256("x"); },
       "the inner signature commits to an outer signature that is missing"},
      {"outer not bound", true, [](Approval& a) { a.spec.signers[0].bindOuter.reset(); },
       "the outer signature is not bound by the inner one"},
      {"outer digest not an octet string", true,
       [](Approval& a) {
         // The value has the right length of 32 but the wrong type, so it is treated as if no
         // digest were there. The message is the same as for an outer signature that is not bound.
         a.spec.signers[0].bindOuter.reset();
         a.innerAttrs().push_back({forge::kOidOuterDigest, {forge::asn1::Utf8(std::string(32, 'a'))}});
       },
       "the outer signature is not bound by the inner one"},
      {"digest of another signature", true,
       [](Approval& a) {
         // The automatic binding is switched off so that the digest given here is the only one. It
         // has the right length and the wrong value.
         a.spec.signers[0].bindOuter.reset();
         a.spec.signers[0].outerDigest = crypto::Sha256("another signature");
       },
       "the outer signature does not match the digest signed by the inner one"},
      {"31 octets", true,
       [](Approval& a) {
         // One octet short of a SHA-256 digest: the comparison has to cope with a wrong length and
         // report a mismatch.
         a.spec.signers[0].bindOuter.reset();
         a.spec.signers[0].outerDigest = std::string(31, '\0');
       },
       "the outer signature does not match the digest signed by the inner one"},
      {"33 octets", true,
       [](Approval& a) {
         // One octet too long, for the same reason; the extra octet must not be ignored.
         a.spec.signers[0].bindOuter.reset();
         a.spec.signers[0].outerDigest = std::string(33, '\0');
       },
       "the outer signature does not match the digest signed by the inner one"},
  };
  for (const Case& c : cases) {
    Approval a(c.two);
    c.change(a);
    expectVerdict(verify(a), envelope::kBadSignature, c.message, c.name);
  }

  // The binding comes before the validity days: an expired approval with an
  // unbound outer signature is a bad signature.
  Approval expired(true);
  // In June the approval is past its last day of 31 March, so checking the days first would give
  // kExpiredApproval.
  expired.spec.signers[0].bindOuter.reset();
  expectVerdict(verify(expired, At("2025-06-01T00:00:00Z")), envelope::kBadSignature,
                "the outer signature is not bound by the inner one");
}

// Delivers a little data and then fails, so the error arrives in the middle of hashing and not at
// the start.
class FailingStream : public envelope::Stream {
 public:
  platform::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (calls_++ == 0) {
      // Never writes more than the caller's buffer holds, even if that is below five octets.
      const std::size_t n = std::min<std::size_t>(size, 5);
      std::memset(buf, 'a', n);
      return n;
    }
    // This text must reach the verdict unchanged, so the test that uses this stream compares it
    // word for word.
    return platform::Fail("read media.mp4: input/output error");
  }

 private:
  int calls_ = 0;
};

TEST_F(VerifyWith, MediaFile) {
  Approval a;
  const std::string file = a.file();
  std::string other = a.media;
  // Flips one bit of the final newline, 0x0a to 0x0b. The length stays the same, so only the hash
  // can show the difference.
  other.back() = static_cast<char>(other.back() ^ 1);
  expectVerdict(verify(file, other), envelope::kHashMismatch, "the media file differs from the signed manifest");
  // Compared before the validity days.
  expectVerdict(verify(file, other, At("2026-01-01T00:00:00Z")), envelope::kHashMismatch,
                "the media file differs from the signed manifest");
  // Here the file starts with the approved octets and has one more, so hashing must go on to the
  // real end of the stream.
  expectVerdict(verify(file, a.media + "x"), envelope::kHashMismatch,
                "the media file differs from the signed manifest");

  FailingStream failing;
  // A media file that cannot be read to the end has the same code as one that differs, and the
  // message tells them apart.
  auto v = envelope::VerifyWith(file, failing, poolOf({Pki().root}), kAt, nullptr);
  expectVerdict(v, envelope::kHashMismatch, "read media.mp4: input/output error");

  // A digest written in capitals does not match.
  forge::ManifestValues m;
  Approval upper(false, m);
  std::string json = upper.spec.content;
  // The hash is found in the finished JSON and replaced in place by capitals of equal length, so
  // the rest of the manifest stays the same.
  const auto pos = json.find(upper.m.sha256);
  std::string up = upper.m.sha256;
  // toupper is undefined for negative values, which a plain char may hold, so each character goes
  // through unsigned char.
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  json.replace(pos, up.size(), up);
  // The envelope is signed later, by file(), so the capitals are covered by a valid signature and
  // only the hash comparison can refuse them.
  upper.spec.content = json;
  expectVerdict(verify(upper), envelope::kHashMismatch, "the media file differs from the signed manifest");

  // A media file larger than the buffer is hashed whole.
  Approval big;
  // 204807 octets: three full chunks of 64 KiB and a remainder of 8199, so both whole and partial
  // reads are covered.
  big.media = std::string(200 * 1024 + 7, 'm');
  // The hash has to be renewed before the JSON is written again; in the other order the manifest
  // would keep the old one.
  big.m.sha256 = crypto::Sha256Hex(big.media);
  big.spec.content = forge::ManifestJSON(big.m);
  expectVerdict(verify(big), envelope::kOK, "");
}

// Counts what was read, to show when the media file is touched.
class CountingStream : public envelope::Stream {
 public:
  explicit CountingStream(std::string_view bytes) : inner_(bytes) {}
  platform::Result<std::size_t> Read(char* buf, std::size_t size) override {
    ++calls;
    // Records the size asked for, not the size delivered, which shows how large a buffer the
    // verifier uses.
    largest = std::max(largest, size);
    auto n = inner_.Read(buf, size);
    // Only successful reads are added, since a failed one has no count.
    if (n) total += *n;
    return n;
  }
  int calls = 0;
  std::size_t total = 0;
  std::size_t largest = 0;

 private:
  // Does the actual reading, so the counts describe a normal stream.
  envelope::BytesStream inner_;
};

TEST_F(VerifyWith, MediaReadOnlyAfterEverySignatureCheckInFixedChunks) {
  Approval unbound(true);
  unbound.spec.signers[0].bindOuter.reset();
  // The media itself matches, so the missing binding is the only reason for the refusal.
  CountingStream untouched(unbound.media);
  auto v = envelope::VerifyWith(unbound.file(), untouched, poolOf({Pki().root}), kAt, nullptr);
  EXPECT_EQ(v.code(), envelope::kBadSignature);
  // Not a single read took place: a large media file costs nothing when the signatures already
  // fail.
  EXPECT_EQ(untouched.calls, 0);

  Approval big;
  big.media = std::string(300 * 1024, 'b');
  big.m.sha256 = crypto::Sha256Hex(big.media);
  big.spec.content = forge::ManifestJSON(big.m);
  CountingStream whole(big.media);
  // The instant is 19 hours before the approval starts at 2025-02-28T19:00:00Z. The verdict is
  // kNotYetValid, and the media has still been read to the end, because the hash is compared
  // before the days.
  v = envelope::VerifyWith(big.file(), whole, poolOf({Pki().root}), At("2025-02-28T00:00:00Z"), nullptr);
  EXPECT_EQ(v.code(), envelope::kNotYetValid);
  EXPECT_EQ(whole.total, big.media.size());
  // Requests never exceed 64 KiB although the media has 300 KiB, so memory use does not grow with
  // the file.
  EXPECT_EQ(whole.largest, 64u * 1024);
}

TEST_F(VerifyWith, ValidFromThatIsNotADay) {
  forge::ManifestValues m;
  // The month has one digit. The parser accepts only the full form, so this is not read as 1
  // March.
  m.validFrom = "2025-3-01";
  Approval a(false, m);
  // The expected text comes from the parser, so the test fixes only the "valid_from: " prefix.
  const std::string parser = platform::ParseDay("2025-3-01").error().message();
  // A day that cannot be read counts as a bad signature, so no manifest is returned even though
  // the signature itself verifies.
  expectVerdict(verify(a), envelope::kBadSignature, "valid_from: " + parser);
  // Only after the media file has been hashed.
  expectVerdict(verify(a.file(), "other media"), envelope::kHashMismatch,
                "the media file differs from the signed manifest");
}

TEST_F(VerifyWith, ValidityDaysInAlmatyTime) {
  // `from` and `until` are the manifest's days, and `at` is the instant of checking, in text so
  // that it can also carry fractions and offsets.
  struct Case {
    std::string from, until;
    const char* at;
    envelope::Code code;
  };
  // The pairs sit one second apart around each edge. 31 March 2025 ends at 18:59:59Z, which still
  // passes, and a single nanosecond later the approval has expired. The last row writes the same
  // end as 23:59:59+05:00.
  const Case cases[] = {
      // Before 2024-03-01 Almaty was UTC+6.
      {"2024-02-29", "2024-12-31", "2024-02-28T17:59:59Z", envelope::kNotYetValid},
      {"2024-02-29", "2024-12-31", "2024-02-28T18:00:00Z", envelope::kOK},
      {"2024-01-01", "2024-02-28", "2024-02-28T17:59:59Z", envelope::kOK},
      {"2024-01-01", "2024-02-28", "2024-02-28T18:00:00Z", envelope::kExpiredApproval},
      // The last day before the change ends at 23:59:59 of the new offset.
      {"2024-01-01", "2024-02-29", "2024-02-29T18:59:59Z", envelope::kOK},
      {"2024-01-01", "2024-02-29", "2024-02-29T19:00:00Z", envelope::kExpiredApproval},
      // From 2024-03-01 on, UTC+5.
      {"2024-03-01", "2024-12-31", "2024-02-29T18:59:59Z", envelope::kNotYetValid},
      {"2024-03-01", "2024-12-31", "2024-02-29T19:00:00Z", envelope::kOK},
      {"2024-01-01", "2024-03-01", "2024-03-01T18:59:59Z", envelope::kOK},
      {"2024-01-01", "2024-03-01", "2024-03-01T19:00:00Z", envelope::kExpiredApproval},
      {"2025-03-01", "2025-03-31", "2025-02-28T18:59:59Z", envelope::kNotYetValid},
      {"2025-03-01", "2025-03-31", "2025-02-28T19:00:00Z", envelope::kOK},
      {"2025-03-01", "2025-03-31", "2025-03-31T18:59:59Z", envelope::kOK},
      {"2025-03-01", "2025-03-31", "2025-03-31T18:59:59.000000001Z", envelope::kExpiredApproval},
      {"2025-03-01", "2025-03-31", "2025-03-31T23:59:59+05:00", envelope::kOK},
  };
  for (const Case& c : cases) {
    forge::ManifestValues m;
    m.validFrom = c.from;
    m.validUntil = c.until;
    // The signing time is earlier than every instant in the table, so no case is refused for a
    // signing time in the future.
    Approval a(false, m, At("2024-01-15T00:00:00Z"));
    const platform::Instant at = At(c.at);
    auto v = verify(a, at);
    const std::string name = c.from + ".." + c.until + " at " + c.at;
    // The two refusals quote the manifest's own day text, not the instant computed from it.
    if (c.code == envelope::kOK) expectVerdict(v, c.code, "", name);
    else if (c.code == envelope::kNotYetValid) expectVerdict(v, c.code, "valid from " + c.from, name);
    else expectVerdict(v, c.code, "valid until " + c.until, name);
  }
}

TEST_F(VerifyWith, ManifestDayInstants) {
  // Calls the day conversions directly, without an envelope, so the exact instants can be
  // compared.
  envelope::Manifest m;
  m.ValidFrom = "2024-03-01";
  m.ValidUntil = "2024-02-29";
  // Midnight of 1 March at UTC+5 is 19:00Z on the day before.
  EXPECT_EQ(*m.ValidFromInstant(), At("2024-02-29T19:00:00Z"));
  // With the start of the same day at 2024-02-28T18:00:00Z, checked below, 29 February 2024 lasts
  // 25 hours: it begins at UTC+6 and ends at UTC+5. Adding 24 hours to the start would therefore
  // give a wrong end.
  EXPECT_EQ(*m.ValidUntilInstant(), At("2024-02-29T18:59:59Z"));
  m.ValidFrom = "2024-02-29";
  m.ValidUntil = "2024-12-31";
  EXPECT_EQ(*m.ValidFromInstant(), At("2024-02-28T18:00:00Z"));
  EXPECT_EQ(*m.ValidUntilInstant(), At("2024-12-31T18:59:59Z"));
  // In turn: a day not in the calendar, a one-digit month, a leading space, a time after the day,
  // and nothing at all. Both conversions must refuse each of them.
  for (const char* bad : {"2024-02-30", "2024-3-01", " 2024-03-01", "2024-03-01T00:00:00Z", ""}) {
    m.ValidFrom = bad;
    m.ValidUntil = bad;
    EXPECT_FALSE(m.ValidFromInstant()) << bad;
    EXPECT_FALSE(m.ValidUntilInstant()) << bad;
  }
}

TEST_F(VerifyWith, OuterViewFailureAfterEveryOtherCheck) {
  // The CMS reader takes indefinite lengths, the outer view does not.
  Approval a(true);
  // Set before file() is called, so the envelope is signed in this form and its signatures verify.
  a.spec.indefinite = true;
  const std::string file = a.file();
  // Shows that a failure to build the view ends the check before the outer verifier is asked.
  bool called = false;
  auto v = verify(file, a.media, kAt, [&](std::string_view) -> platform::Status {
    called = true;
    return {};
  });
  expectVerdict(v, envelope::kBadSignature, "outer view: asn1: syntax error: indefinite length found (not DER)");
  // The refusal must come from this side; a verifier that was called would have accepted.
  EXPECT_FALSE(called);
  // Without a verifier the view is never built.
  expectVerdict(verify(file, a.media), envelope::kOuterNotVerified,
                "the inner signature is valid; the outer signature is present but not verified");
}

TEST_F(VerifyWith, TrailingOctetsAndCrlsAreTolerated) {
  Approval a(true);
  // The s suffix keeps the full length. As a plain C string the text would end at its first octet,
  // which is zero, and nothing would be appended.
  a.spec.trailing = "\x00\x01junk"s;
  a.spec.crls = {forge::MakeCrl(Pki().intermediate, At("2025-01-01T00:00:00Z"))};
  // The digest algorithm may omit its parameters instead of writing NULL. The choice is made
  // separately for the envelope and for the signer, so both are set.
  a.spec.nullDigestParams = false;
  a.spec.signers[0].nullDigestParams = false;
  std::string seen;
  auto v = verify(a.file(), a.media, kAt, [&](std::string_view view) -> platform::Status {
    seen = view;
    return {};
  });
  expectVerdict(v, envelope::kOK, "");
  // The octets after the structure are tolerated by the reader and are not handed on to the outer
  // verifier.
  EXPECT_EQ(seen.find("junk"), std::string::npos);
}

TEST_F(VerifyWith, SignatureWithoutSignedAttributesHasNoSigningTime) {
  Approval a;
  // The signature now covers the content directly and is valid, but there is no place left for a
  // signing time.
  a.spec.signers[0].signedAttrs = false;
  expectVerdict(verify(a), envelope::kBadSignature, "no signing time");
  // With both faults present the signature is reported, so it is checked before the signing time
  // is looked for.
  a.spec.signers[0].corruptSignature = true;
  expectVerdict(verify(a), envelope::kBadSignature, "cms: the signature does not verify");
}

}  // namespace
