#include "support/forge_cms.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace forge {

namespace asn1 {

namespace {

std::string length(std::size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string digits;
  for (std::size_t v = n; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xff));
  return std::string(1, static_cast<char>(0x80 | digits.size())) + digits;
}

std::string timeText(const platform::Instant& t, int offset, bool generalized) {
  const std::int64_t local = t.seconds + offset;
  std::int64_t days = local / 86400, secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const platform::CivilDay d = platform::CivilFromDays(days);
  std::string zone = "Z";
  if (offset != 0) {
    const int abs = offset < 0 ? -offset : offset;
    zone = fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  const std::string year = generalized ? fmt::format("{:04}", d.year) : fmt::format("{:02}", d.year % 100);
  return fmt::format("{}{:02}{:02}{:02}{:02}{:02}{}", year, d.month, d.day, secs / 3600, secs / 60 % 60, secs % 60,
                     zone);
}

}  // namespace

std::string Element(std::uint8_t identifier, const std::string& content) {
  return std::string(1, static_cast<char>(identifier)) + length(content.size()) + content;
}
std::string Seq(const std::string& content) { return Element(0x30, content); }
std::string Set(const std::string& content) { return Element(0x31, content); }
std::string Oid(const std::string& dotted) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted.c_str(), 1);
  if (obj == nullptr) throw std::runtime_error("forge: bad oid " + dotted);
  unsigned char* buf = nullptr;
  const int n = i2d_ASN1_OBJECT(obj, &buf);
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  ASN1_OBJECT_free(obj);
  return out;
}
std::string Int(long value) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, value);
  unsigned char* buf = nullptr;
  const int n = i2d_ASN1_INTEGER(i, &buf);
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  ASN1_INTEGER_free(i);
  return out;
}
std::string Null() { return std::string("\x05\x00", 2); }
std::string Octets(const std::string& bytes) { return Element(0x04, bytes); }
std::string Utf8(const std::string& text) { return Element(0x0c, text); }
std::string Printable(const std::string& text) { return Element(0x13, text); }
std::string Ia5(const std::string& text) { return Element(0x16, text); }
std::string Bmp(const std::u16string& text) {
  std::string raw;
  for (char16_t c : text) {
    raw.push_back(static_cast<char>(c >> 8));
    raw.push_back(static_cast<char>(c & 0xff));
  }
  return Element(0x1e, raw);
}
std::string UtcTime(const platform::Instant& t, int offset) { return Element(0x17, timeText(t, offset, false)); }
std::string GeneralizedTime(const platform::Instant& t, int offset) {
  return Element(0x18, timeText(t, offset, true));
}

}  // namespace asn1

namespace {

std::string nameDer(const X509_NAME* name) {
  unsigned char* buf = nullptr;
  const int n = i2d_X509_NAME(name, &buf);
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  return out;
}

std::string serialDer(X509* cert) {
  unsigned char* buf = nullptr;
  const int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &buf);
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  return out;
}

std::string sha256(const std::string& bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string sign(EVP_PKEY* key, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("forge: sign");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("forge: sign");
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::string digestAlg(bool nullParams) {
  return asn1::Seq(asn1::Oid(kOidSha256) + (nullParams ? asn1::Null() : ""));
}

// The DER of a SET OF: elements sorted by their encodings.
std::string derSetOf(std::vector<std::string> elements) {
  std::sort(elements.begin(), elements.end());
  std::string content;
  for (const std::string& e : elements) content += e;
  return content;
}

std::string signerInfo(const Signer& s, const SignedDataSpec& spec, const std::vector<std::string>& signatures) {
  const Cert& named = s.nameAs ? *s.nameAs : s.cert;
  const std::string sid =
      asn1::Seq(nameDer(X509_get_issuer_name(named.get())) + serialDer(named.get()));
  std::string attrsContent;
  std::string toSign = spec.content;
  if (s.signedAttrs) {
    std::vector<Attribute> attrs;
    if (s.contentType) attrs.push_back({kOidContentType, {asn1::Oid(kOidData)}});
    attrs.push_back({kOidMessageDigest, {asn1::Octets(s.messageDigest.value_or(sha256(spec.content)))}});
    for (const Attribute& a : s.attrs) attrs.push_back(a);
    if (s.bindOuter) attrs.push_back({kOidOuterDigest, {asn1::Octets(sha256(signatures.at(*s.bindOuter)))}});
    if (s.outerDigest) attrs.push_back({kOidOuterDigest, {asn1::Octets(*s.outerDigest)}});
    std::vector<std::string> encoded;
    for (const Attribute& a : attrs) {
      encoded.push_back(asn1::Seq(asn1::Oid(a.oid) + asn1::Set(derSetOf(a.values))));
    }
    attrsContent = derSetOf(encoded);
    toSign = asn1::Set(attrsContent);
  }
  std::string sig = sign(s.cert.key.get(), toSign);
  if (s.corruptSignature) sig[sig.size() / 2] = static_cast<char>(sig[sig.size() / 2] ^ 0x01);
  return asn1::Seq(asn1::Int(1) + sid + digestAlg(s.nullDigestParams) +
                   (s.signedAttrs ? asn1::Element(0xa0, attrsContent) : "") +
                   asn1::Seq(asn1::Oid(kOidEcdsaSha256)) + asn1::Octets(sig));
}

// The signature value inside a signer info built above.
std::string signatureOf(const std::string& info) {
  // The signature OCTET STRING is the last element of the SEQUENCE.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(info.data());
  long len = 0;
  int tag = 0, cls = 0;
  ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(info.size()));
  const unsigned char* end = p + len;
  std::string last;
  while (p < end) {
    const unsigned char* start = p;
    ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if (tag == V_ASN1_OCTET_STRING && cls == 0) last.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    p += len;
    (void)start;
  }
  return last;
}

}  // namespace

std::string SignedData(const SignedDataSpec& spec) {
  // Signers that bind another's signature sign after it.
  std::vector<std::string> infos(spec.signers.size());
  std::vector<std::string> signatures(spec.signers.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < spec.signers.size(); ++i) {
      const bool binds = spec.signers[i].bindOuter.has_value();
      if ((pass == 0) == binds) continue;
      infos[i] = signerInfo(spec.signers[i], spec, signatures);
      signatures[i] = signatureOf(infos[i]);
    }
  }
  std::string signers;
  for (const std::string& info : infos) signers += info;
  std::string certs;
  for (const Cert& c : spec.certs) certs += c.der();
  std::string crls;
  for (const std::string& crl : spec.crls) crls += crl;

  const std::string encap = asn1::Seq(asn1::Oid(kOidData) + asn1::Element(0xa0, asn1::Octets(spec.content)));
  std::string body = asn1::Int(1) + asn1::Set(digestAlg(spec.nullDigestParams)) + encap;
  if (!spec.omitCerts) body += asn1::Element(0xa0, certs);
  if (!spec.crls.empty()) body += asn1::Element(0xa1, crls);
  body += asn1::Set(signers);

  std::string out;
  if (spec.indefinite) {
    // The same structure with indefinite lengths on the three outer levels.
    const std::string eoc("\0\0", 2);
    out = std::string("\x30\x80", 2) + asn1::Oid(kOidSignedData) + std::string("\xa0\x80", 2) +
          std::string("\x30\x80", 2) + body + eoc + eoc + eoc;
  } else {
    out = asn1::Seq(asn1::Oid(kOidSignedData) + asn1::Element(0xa0, asn1::Seq(body)));
  }
  return out + spec.trailing;
}

std::vector<Attribute> ApprovalAttrs(const ApprovalAttrValues& v) {
  std::vector<Attribute> attrs;
  if (v.signingTime) attrs.push_back({kOidSigningTime, {asn1::UtcTime(*v.signingTime)}});
  if (!v.approvalNumber.empty()) attrs.push_back({kOidApprovalNumber, {asn1::Utf8(v.approvalNumber)}});
  if (!v.authority.empty()) attrs.push_back({kOidAuthorityID, {asn1::Utf8(v.authority)}});
  if (!v.env.empty()) attrs.push_back({kOidEnv, {asn1::Utf8(v.env)}});
  if (v.expiry) attrs.push_back({kOidApprovalExpiry, {asn1::GeneralizedTime(*v.expiry)}});
  return attrs;
}

void SetAttr(std::vector<Attribute>& attrs, const std::string& oid, std::vector<std::string> values) {
  for (Attribute& a : attrs)
    if (a.oid == oid) {
      a.values = std::move(values);
      return;
    }
  attrs.push_back({oid, std::move(values)});
}

void DropAttr(std::vector<Attribute>& attrs, const std::string& oid) {
  std::erase_if(attrs, [&](const Attribute& a) { return a.oid == oid; });
}

std::string ManifestJSON(const ManifestValues& m) {
  return fmt::format(
      R"({{"v":1,"env":"{}","note":"test approval","approval_number":"{}","approval_id":"3f2a","authority_id":"{}",)"
      R"("advertiser":{{"name":"Test Advertiser","bin":null}},"media":{{"sha256":"{}","size":3,"duration_ms":15000,)"
      R"("width":1920,"height":1080}},"valid_from":"{}","valid_until":"{}","structures":["billboard"],)"
      R"("regulation":{{"code":"KZ-ADV","version":"2024.1"}},"issued_at":"2025-02-27T10:00:00Z"}})",
      m.env, m.approvalNumber, m.authority, m.sha256, m.validFrom, m.validUntil);
}

platform::Instant AlmatyEndOfDay(const std::string& day) {
  auto d = platform::ParseDay(day);
  if (!d) std::abort();
  const std::int64_t next = platform::DaysFromCivil(*d) + 1;
  // Almaty kept UTC+6 until the start of 2024-03-01, UTC+5 from then on.
  const std::int64_t offset = next >= platform::DaysFromCivil({2024, 3, 1}) ? 5 * 3600 : 6 * 3600;
  return platform::Instant{next * 86400 - offset - 1, 0};
}

}  // namespace forge
