// The raw signed-data container: the DER reader, splitting, signer roles and
// the one-signer views rebuilt from the file's own octets.
#include <gtest/gtest.h>

#include <openssl/cms.h>

#include "envelope/der.h"
#include "envelope/outer.h"
#include "envelope/signed_data.h"
#include "platform/encoding.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace {

using forge::Pki;

std::string hex(std::string_view s) { return platform::HexEncode(s); }

// Builds a file with an approval signer (inner) and an outer signer, in either order. bindOuter
// holds the outer signer's index in spec.signers, so it changes with the order: 1 when the inner
// signer comes first, 0 when it comes second.
forge::SignedDataSpec twoSigners(bool innerFirst = true) {
  const auto& pki = Pki();
  forge::SignedDataSpec spec;
  spec.content = R"({"approval_number":"A-1"})";
  spec.certs = {pki.intermediate, pki.approval, pki.outer};
  forge::Signer outer{.cert = pki.outer, .attrs = {}};
  forge::Signer inner{.cert = pki.approval, .attrs = {}};
  if (innerFirst) {
    inner.bindOuter = 1;
    spec.signers = {inner, outer};
  } else {
    inner.bindOuter = 0;
    spec.signers = {outer, inner};
  }
  return spec;
}

TEST(Der, ReadsDefiniteLengthsAndRefusesOthers) {
  // The element is five bytes long and ff follows it. Read takes the element off the front of the
  // view it is given, so only ff is left in it afterwards. The first byte, 0x30, is the
  // constructed bit 0x20 plus tag 16.
  std::string_view in("\x30\x03\x02\x01\x05\xff", 6);
  auto e = envelope::der::Read(in);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->tag, 16u);
  EXPECT_TRUE(e->constructed);
  EXPECT_EQ(hex(e->content), "020105");
  EXPECT_EQ(hex(e->full), "3003020105");
  EXPECT_EQ(hex(in), "ff");

  struct Case {
    std::string bytes;
    std::string message;
  };
  // The explicit sizes keep the zero bytes, at which a plain literal would end. In order: no
  // stated length, a long form for 5, which fits the short one, a leading zero in the length, one
  // content byte where five are announced, no length at all, and a length of five octets.
  const Case cases[] = {
      {std::string("\x30\x80\x00\x00", 4), "asn1: syntax error: indefinite length found (not DER)"},
      {std::string("\x30\x81\x05\x00", 4), "asn1: structure error: non-minimal length"},
      {std::string("\x30\x82\x00\x80", 4), "asn1: structure error: superfluous leading zeros in length"},
      {std::string("\x30\x05\x00", 3), "asn1: syntax error: data truncated"},
      {std::string("\x30", 1), "asn1: syntax error: data truncated"},
      {std::string("\x30\x85\x01\x00\x00\x00\x00", 7), "asn1: structure error: length too large"},
  };
  for (const Case& c : cases) {
    std::string_view rest = c.bytes;
    auto r = envelope::der::Read(rest);
    ASSERT_FALSE(r) << hex(c.bytes);
    EXPECT_EQ(r.error().message(), c.message) << hex(c.bytes);
  }
}

TEST(Der, WrapUsesMinimalLengths) {
  EXPECT_EQ(hex(envelope::der::Wrap(0x00, 17, "")), "3100");
  // Up to 127 the length is a single byte. 128 needs 81 80, 256 needs 82 01 00 and 65536 needs 83
  // 01 00 00. Wrap sets the constructed bit itself, which is why class 0x80 with tag 0 comes out
  // as a0.
  EXPECT_EQ(hex(envelope::der::Wrap(0x80, 0, std::string(127, 'a'))).substr(0, 4), "a07f");
  EXPECT_EQ(hex(envelope::der::Wrap(0x80, 0, std::string(128, 'a'))).substr(0, 6), "a08180");
  EXPECT_EQ(hex(envelope::der::Wrap(0x00, 16, std::string(256, 'a'))).substr(0, 8), "30820100");
  EXPECT_EQ(hex(envelope::der::Wrap(0x00, 16, std::string(65536, 'a'))).substr(0, 10), "3083010000");
  // Tag 31 does not fit in one identifier byte, because five set bits there announce a longer tag
  // form, so wrap gives an error.
  auto bad = envelope::internal::wrap(0x00, 31, "");
  ASSERT_FALSE(bad);
}

TEST(Der, ObjectIdentifiers) {
  auto oid = envelope::der::ObjectIdentifier("2.16.840.1.101.3.4.2.1");
  ASSERT_TRUE(oid);
  EXPECT_EQ(hex(*oid), "0609608648016503040201");
  // DottedOID takes the contents alone, so the tag and length bytes, 06 09, are cut off first.
  auto back = envelope::der::DottedOID(oid->substr(2));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "2.16.840.1.101.3.4.2.1");
  // An identifier needs at least two arcs, and none may be empty. Under a first arc of 1 the
  // second must stay below 40, since the two are coded as 40 * first + second: 1.40 would give 80,
  // the same as 2.0.
  EXPECT_FALSE(envelope::der::ObjectIdentifier("1"));
  EXPECT_FALSE(envelope::der::ObjectIdentifier("1.40"));
  EXPECT_FALSE(envelope::der::ObjectIdentifier("1..2"));
}

TEST(Usage, SignerCertAndUsages) {
  const auto& pki = Pki();
  auto file = forge::SignedData(twoSigners());
  auto sd = envelope::parseSignedData(file);
  ASSERT_TRUE(sd) << sd.error().message();
  ASSERT_EQ(sd->signers.size(), 2u);
  ASSERT_EQ(sd->certs.size(), 3u);
  // A signer info names its certificate by issuer and serial, so the lookup uses that pair and not
  // the position among the carried certificates, where the intermediate comes first.
  X509* inner = envelope::signerCert(sd->certs, sd->signers[0].issuer, sd->signers[0].serial);
  X509* outer = envelope::signerCert(sd->certs, sd->signers[1].issuer, sd->signers[1].serial);
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(X509_cmp(inner, pki.approval.get()), 0);
  EXPECT_EQ(X509_cmp(outer, pki.outer.get()), 0);
  EXPECT_TRUE(envelope::hasApprovalUsage(inner));
  EXPECT_FALSE(envelope::hasApprovalUsage(outer));
  EXPECT_TRUE(envelope::hasUsage(pki.both.get(), envelope::kOidStatusSigning));
  EXPECT_TRUE(envelope::hasUsage(pki.both.get(), envelope::kOidApprovalSigning));
  EXPECT_FALSE(envelope::hasUsage(pki.noUsage.get(), envelope::kOidStatusSigning));
  // A prefix or an extension of the identifier is another identifier.
  EXPECT_FALSE(envelope::hasUsage(pki.approval.get(), "1.3.6.1.4.1.32473.1"));
  EXPECT_FALSE(envelope::hasUsage(pki.approval.get(), "1.3.6.1.4.1.32473.1.6.1"));

  // Same issuer and serial as a carried certificate, different issuer: not found.
  EXPECT_EQ(envelope::signerCert(sd->certs, "", sd->signers[0].serial), nullptr);
  EXPECT_EQ(envelope::signerCert(sd->certs, sd->signers[0].issuer, nullptr), nullptr);
}

TEST(Roles, DecidedByTheApprovalUsageInEitherOrder) {
  for (bool innerFirst : {true, false}) {
    auto file = forge::SignedData(twoSigners(innerFirst));
    auto sd = envelope::parseSignedData(file);
    ASSERT_TRUE(sd);
    auto roles = envelope::internal::signerRoles(*sd);
    ASSERT_TRUE(roles) << roles.error().message();
    // The pair holds indexes into the signers, the inner one first and the outer one second.
    // Turning the file's order around must swap the two numbers.
    EXPECT_EQ(roles->first, innerFirst ? 0u : 1u);
    EXPECT_EQ(roles->second, innerFirst ? 1u : 0u);
  }
}

TEST(Roles, Refusals) {
  const auto& pki = Pki();
  struct Case {
    std::string name;
    forge::SignedDataSpec spec;
    std::string message;
  };
  std::vector<Case> cases;
  {
    auto s = twoSigners();
    s.signers.pop_back();
    // The removed signer was the one at index 1 that the binding pointed to, so the binding has to
    // go as well.
    s.signers[0].bindOuter.reset();
    cases.push_back({"one signer", s, "envelope: an outer view needs exactly two signers"});
  }
  {
    auto s = twoSigners();
    s.signers.push_back(forge::Signer{.cert = pki.outer});
    cases.push_back({"three signers", s, "envelope: an outer view needs exactly two signers"});
  }
  {
    auto s = twoSigners();
    s.signers[1].cert = pki.approval2;
    // The replacement certificate must also be carried. Without it the second signer's usage could
    // not be seen, and the file would pass as one inner and one outer signer.
    s.certs.push_back(pki.approval2);
    cases.push_back({"both approval", s, "envelope: both signers carry the approval signing usage"});
  }
  {
    auto s = twoSigners();
    s.signers[0].cert = pki.noUsage;
    // Carried for the same reason: the refusal should come from the missing usage, not from a
    // missing certificate as in the next case.
    s.certs.push_back(pki.noUsage);
    cases.push_back({"none approval", s, "envelope: no signer carries the approval signing usage"});
  }
  {
    // The approval certificate is not carried: that signer cannot be inner.
    auto s = twoSigners();
    s.certs = {pki.intermediate, pki.outer};
    cases.push_back({"inner cert missing", s, "envelope: no signer carries the approval signing usage"});
  }
  for (const Case& c : cases) {
    auto file = forge::SignedData(c.spec);
    auto sd = envelope::parseSignedData(file);
    // The file must parse in each case, so that the error checked below is the one from
    // signerRoles.
    ASSERT_TRUE(sd) << c.name;
    auto roles = envelope::internal::signerRoles(*sd);
    ASSERT_FALSE(roles) << c.name;
    EXPECT_EQ(roles.error().message(), c.message) << c.name;
  }

  // A signer whose certificate is missing is not inner; the other still is.
  auto s = twoSigners(false);
  s.certs = {pki.intermediate, pki.approval};
  auto file = forge::SignedData(s);
  auto sd = envelope::parseSignedData(file);
  ASSERT_TRUE(sd);
  auto roles = envelope::internal::signerRoles(*sd);
  ASSERT_TRUE(roles) << roles.error().message();
  EXPECT_EQ(roles->first, 1u);
}

TEST(Split, FindsTheThreeRebuiltElements) {
  const auto& pki = Pki();
  auto spec = twoSigners();
  // The certificates and CRLs of a SignedData are both optional. Adding a CRL gives the full six
  // elements and puts the signer infos at index 5.
  spec.crls = {forge::MakeCrl(pki.intermediate, forge::At("2025-01-01T00:00:00Z"))};
  const std::string file = forge::SignedData(spec);
  auto p = envelope::internal::splitSignedData(file);
  ASSERT_TRUE(p) << p.error().message();
  // version, digestAlgorithms, encapContentInfo, certificates, crls, signerInfos
  ASSERT_EQ(p->elems.size(), 6u);
  EXPECT_EQ(p->digests.full, p->elems[1].full);
  EXPECT_EQ(p->certs.full, p->elems[3].full);
  EXPECT_EQ(p->signers.full, p->elems[5].full);
  // The CRLs carry the context-specific tag [1], so class 0x80 and tag 1 tell them from the
  // certificates under [0].
  EXPECT_EQ(p->elems[4].cls, 0x80);
  EXPECT_EQ(p->elems[4].tag, 1u);

  // Reassembling with the file's own contents gives the file back.
  auto same = envelope::internal::reassemble(*p, p->digests.content, p->certs.content, p->signers.content);
  ASSERT_TRUE(same);
  EXPECT_EQ(hex(*same), hex(file));
}

TEST(Split, Refusals) {
  const auto& pki = Pki();
  {
    auto s = twoSigners();
    // CMS allows the certificates to be absent, so the parser accepts this file. Splitting does
    // not, because a view is rebuilt from the digests, certificates and signers, and needs all
    // three.
    s.omitCerts = true;
    const std::string file = forge::SignedData(s);
    // Valid CMS all the same.
    ASSERT_TRUE(envelope::parseSignedData(file));
    auto p = envelope::internal::splitSignedData(file);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "envelope: SignedData lacks digests, certificates or signers");
  }
  {
    auto s = twoSigners();
    s.indefinite = true;
    const std::string file = forge::SignedData(s);
    // The CMS reader takes BER; the view does not.
    ASSERT_TRUE(envelope::parseSignedData(file));
    auto v = envelope::OuterView(file);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "asn1: syntax error: indefinite length found (not DER)");
  }
  (void)pki;
}

// Parses a view with OpenSSL's own CMS reader.
struct Reparsed {
  crypto::CmsPtr cms;
  int signers = 0;
  int certs = 0;
  std::string content;
};
Reparsed reparse(const std::string& der) {
  Reparsed r;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  r.cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!r.cms) return r;
  // d2i moves p past what it has read, so this fails if the view has bytes left over after the CMS
  // structure.
  EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(der.data()) + der.size());
  r.signers = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(r.cms.get()));
  // CMS_get1_certs hands over a stack the caller must free, or null when there are no
  // certificates, so it gets an owner and a null check.
  const crypto::X509StackPtr certs(CMS_get1_certs(r.cms.get()));
  r.certs = certs ? sk_X509_num(certs.get()) : 0;
  ASN1_OCTET_STRING** c = CMS_get0_content(r.cms.get());
  r.content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*c)), ASN1_STRING_length(*c));
  return r;
}

TEST(View, OuterViewIsTheFileCutDownByteForByte) {
  const auto& pki = Pki();
  for (bool innerFirst : {true, false}) {
    auto spec = twoSigners(innerFirst);
    spec.crls = {forge::MakeCrl(pki.intermediate, forge::At("2025-01-01T00:00:00Z"))};
    // An identical second copy of the inner certificate goes too.
    spec.certs = {pki.approval, pki.intermediate, pki.approval, pki.outer};
    // These bytes follow the CMS structure. The expected octets below leave them out, so the view
    // must drop them.
    spec.trailing = "TRAILING";
    const std::string file = forge::SignedData(spec);

    auto view = envelope::OuterView(file);
    ASSERT_TRUE(view) << view.error().message();

    // Rebuild the expected octets independently from the file's parts.
    auto p = envelope::internal::splitSignedData(file);
    ASSERT_TRUE(p);
    std::string_view set = p->signers.content;
    // Each Read moves set forward by one element, so the two calls must stay in this order to
    // yield the signers in file order.
    auto first = envelope::der::Read(set);
    auto second = envelope::der::Read(set);
    ASSERT_TRUE(first && second);
    const std::string_view outerInfo = innerFirst ? second->full : first->full;
    // Both copies of the approval certificate are gone and the other two keep their order in the
    // file.
    const std::string certs = pki.intermediate.der() + pki.outer.der();
    std::string body;
    body += p->elems[0].full;                                        // version
    body += *platform::HexDecode("310d300b0609608648016503040201");  // SHA-256, no parameters
    body += p->elems[2].full;                                        // encapContentInfo
    body += forge::asn1::Element(0xa0, certs);                       // certificates
    body += p->elems[4].full;                                        // crls
    body += forge::asn1::Set(std::string(outerInfo));                // the outer signer info
    // The body is wrapped as a ContentInfo: the signed-data identifier, then the SignedData
    // sequence under an explicit [0], which is the byte a0.
    const std::string expected =
        forge::asn1::Seq(forge::asn1::Oid(forge::kOidSignedData) + forge::asn1::Element(0xa0, forge::asn1::Seq(body)));
    EXPECT_EQ(hex(*view), hex(expected));

    // OpenSSL reads it as a one-signer file with the same content.
    Reparsed r = reparse(*view);
    ASSERT_TRUE(r.cms);
    EXPECT_EQ(r.signers, 1);
    // Four certificates were carried and the two equal approval copies were taken out.
    EXPECT_EQ(r.certs, 2);
    EXPECT_EQ(r.content, spec.content);
    auto sd = envelope::parseSignedData(*view);
    ASSERT_TRUE(sd);
    X509* kept = envelope::signerCert(sd->certs, sd->signers[0].issuer, sd->signers[0].serial);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(X509_cmp(kept, pki.outer.get()), 0);
    for (const auto& c : sd->certs) EXPECT_NE(X509_cmp(c.get(), pki.approval.get()), 0);
    // The outer signature still verifies inside the view.
    EXPECT_TRUE(envelope::checkSignature(*sd, 0));

    // The inner view keeps the inner signer and drops the outer certificate.
    auto innerView = envelope::internal::view(file, false);
    ASSERT_TRUE(innerView);
    Reparsed ri = reparse(*innerView);
    EXPECT_EQ(ri.signers, 1);
    // The intermediate and both copies of the approval certificate remain; only the outer
    // certificate is dropped.
    EXPECT_EQ(ri.certs, 3);
  }
}

TEST(View, DigestSetWithoutParametersWhateverTheFileCarries) {
  for (bool nullParams : {true, false}) {
    auto spec = twoSigners();
    spec.nullDigestParams = nullParams;
    // The digest algorithm is named in the file's digest set and again in each signer info, so
    // both places are switched together.
    for (auto& s : spec.signers) s.nullDigestParams = nullParams;
    const std::string file = forge::SignedData(spec);
    auto view = envelope::OuterView(file);
    ASSERT_TRUE(view);
    auto p = envelope::internal::splitSignedData(*view);
    ASSERT_TRUE(p);
    // The set holds one SHA-256 identifier, a sequence of 0x0b = 11 bytes: tag, length and nine
    // bytes of identifier. A NULL parameter would add 05 00 and make it 13.
    EXPECT_EQ(hex(p->digests.content), "300b0609608648016503040201");
  }
}

}  // namespace
