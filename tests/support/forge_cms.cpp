/*
 * Builds CMS signed messages for tests, sound or deliberately wrong, in two ways. SignedData
 * assembles the DER from the asn1 helpers: signerInfo makes each signer's block, signatureOf takes
 * the signature back out so that another signer can bind to it, and the blocks are wrapped with
 * the content and certificates. SignWithOpenSSL has the library build the message instead. Relabel
 * and TamperSignature parse a finished message, alter its first signer and encode it again without
 * signing anew.
 */
#include "support/forge_cms.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <fmt/core.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "crypto/openssl.h"

namespace forge {

namespace asn1 {

namespace {

// DER length: one byte below 128, otherwise a count byte with the top bit set, then the length
// with its high byte first. For 300, or 0x012C, the loop puts 2C and then 01 in front, giving 82
// 01 2C.
std::string length(std::size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string digits;
  for (std::size_t v = n; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xff));
  return std::string(1, static_cast<char>(0x80 | digits.size())) + digits;
}

// Writes local time at an offset in seconds, then the offset itself, or Z for zero. Midnight UTC
// on 2025-03-05 with offset 18000 becomes 20250305050000+0500, or 250305050000+0500 with the
// two-digit year.
std::string timeText(const platform::Instant& t, int offset, bool generalized) {
  const std::int64_t local = t.seconds + offset;
  std::int64_t days = local / 86400, secs = local % 86400;
  // Division rounds towards zero, so a time before 1970 can leave a negative remainder: -1 gives
  // day 0, second -1, corrected to day -1, second 86399.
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
  const crypto::Asn1ObjectPtr obj(OBJ_txt2obj(dotted.c_str(), 1));
  if (!obj) throw std::runtime_error("forge: bad oid " + dotted);
  return crypto::DerOf(obj.get(), i2d_ASN1_OBJECT).value();
}
std::string Int(long value) {
  const crypto::Asn1IntegerPtr i(ASN1_INTEGER_new());
  if (!i || ASN1_INTEGER_set(i.get(), value) != 1) throw std::runtime_error("forge: integer");
  return crypto::DerOf(i.get(), i2d_ASN1_INTEGER).value();
}
// The explicit size keeps the zero length byte, at which a plain C string would end.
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
std::string GeneralizedTime(const platform::Instant& t, int offset) { return Element(0x18, timeText(t, offset, true)); }

}  // namespace asn1

namespace {

std::string nameDer(const X509_NAME* name) { return crypto::DerOf(name, i2d_X509_NAME).value(); }

std::string serialDer(X509* cert) { return crypto::DerOf(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER).value(); }

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("forge: ") + what);
}

// The digest of the bytes, `size` octets long (the output length of a SHAKE).
std::string digestWith(const EVP_MD* md, std::size_t size, const std::string& bytes) {
  crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::string out(size, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  // A SHAKE has no fixed output length and needs the XOF call with a size. The other call writes
  // the digest's own length whatever size says, so size must match it or the buffer overflows.
  check(ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
            ((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0 ? EVP_DigestFinalXOF(ctx.get(), buf, size)
                                                           : EVP_DigestFinal_ex(ctx.get(), buf, nullptr)) == 1,
        "digest");
  return out;
}

std::string sha256(const std::string& bytes) { return digestWith(EVP_sha256(), 32, bytes); }

// A signature over the data; a null digest is pure EdDSA.
std::string sign(EVP_PKEY* key, const EVP_MD* md, const std::string& data) {
  crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t len = 0;
  // With a null output buffer EVP_DigestSign only reports the space needed. The one-shot call
  // serves Ed25519 and Ed448 too, which cannot take their data in pieces.
  check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) == 1,
        "sign");
  std::string sig(len, '\0');
  check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) == 1, "sign");
  // An ECDSA signature can come out shorter than the space reported; without this, stray zero
  // bytes would follow it.
  sig.resize(len);
  return sig;
}

std::string digestAlg(bool nullParams) { return asn1::Seq(asn1::Oid(kOidSha256) + (nullParams ? asn1::Null() : "")); }

// What a signer's key makes of it: its digest and signature algorithm
// identifiers, the content digest and the signature.
struct KeyAlgorithms {
  std::string digestAlg;
  std::string signatureAlg;
  const EVP_MD* digest;
  std::size_t digestSize;
  const EVP_MD* signDigest;  // null: pure EdDSA
};

// Chooses by key type alone: a key that is neither Ed25519 nor Ed448 is labelled ECDSA with
// SHA-256. Ed448 names SHAKE256 with 512 bits of output, hence the 64 octets.
KeyAlgorithms algorithmsOf(const Signer& s) {
  EVP_PKEY* key = s.cert.key.get();
  if (EVP_PKEY_is_a(key, "ED25519"))
    return {asn1::Seq(asn1::Oid(kOidSha512)), asn1::Seq(asn1::Oid(kOidEd25519)), EVP_sha512(), 64, nullptr};
  if (EVP_PKEY_is_a(key, "ED448"))
    return {asn1::Seq(asn1::Oid(kOidShake256Len) + asn1::Int(512)), asn1::Seq(asn1::Oid(kOidEd448)), EVP_shake256(), 64,
            nullptr};
  return {digestAlg(s.nullDigestParams), asn1::Seq(asn1::Oid(kOidEcdsaSha256)), EVP_sha256(), 32, EVP_sha256()};
}

// The DER of a SET OF: elements sorted by their encodings.
std::string derSetOf(std::vector<std::string> elements) {
  // std::string compares bytes as unsigned, which is the order DER asks for. Only the joined
  // content is returned; the caller adds the tag.
  std::sort(elements.begin(), elements.end());
  std::string content;
  for (const std::string& e : elements) content += e;
  return content;
}

// The signatures list is read only for bindOuter, whose target must have signed already; an index
// past the end makes at() throw. Without signedAttrs no attribute is written and the content is
// signed directly.
std::string signerInfo(const Signer& s, const SignedDataSpec& spec, const std::vector<std::string>& signatures) {
  // The identifier may name another certificate, while the key used below still belongs to s.cert,
  // so the two can be made to disagree.
  const Cert& named = s.nameAs ? *s.nameAs : s.cert;
  const std::string sid = asn1::Seq(nameDer(X509_get_issuer_name(named.get())) + serialDer(named.get()));
  const KeyAlgorithms algs = algorithmsOf(s);
  std::string attrsContent;
  std::string toSign = spec.content;
  if (s.signedAttrs) {
    std::vector<Attribute> attrs;
    if (s.contentType) attrs.push_back({kOidContentType, {asn1::Oid(kOidData)}});
    // A digest supplied with the signer replaces the real one and is then signed like the other
    // attributes, so the signature can hold while the content does not match.
    const std::string digest = s.messageDigest.value_or(digestWith(algs.digest, algs.digestSize, spec.content));
    if (s.messageDigestAttr) attrs.push_back({kOidMessageDigest, {asn1::Octets(digest)}});
    for (const Attribute& a : s.attrs) attrs.push_back(a);
    if (s.bindOuter) attrs.push_back({kOidOuterDigest, {asn1::Octets(sha256(signatures.at(*s.bindOuter)))}});
    if (s.outerDigest) attrs.push_back({kOidOuterDigest, {asn1::Octets(*s.outerDigest)}});
    std::vector<std::string> encoded;
    for (const Attribute& a : attrs) {
      encoded.push_back(asn1::Seq(asn1::Oid(a.oid) + asn1::Set(derSetOf(a.values))));
    }
    attrsContent = derSetOf(encoded);
    // The signature covers the attributes as a SET, tag 31, although the message stores the same
    // content under tag a0. Signing the stored form would give a signature that verifiers reject.
    toSign = asn1::Set(attrsContent);
  }
  std::string sig = sign(s.cert.key.get(), algs.signDigest, toSign);
  if (s.corruptSignature) sig[sig.size() / 2] = static_cast<char>(sig[sig.size() / 2] ^ 0x01);
  return asn1::Seq(asn1::Int(1) + sid + algs.digestAlg + (s.signedAttrs ? asn1::Element(0xa0, attrsContent) : "") +
                   algs.signatureAlg + asn1::Octets(sig));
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
    // The signed attributes sit under a context tag and are stepped over whole, so the digests
    // inside them are never mistaken for the signature.
    if (tag == V_ASN1_OCTET_STRING && cls == 0)
      last.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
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
  // Pass 0 takes the signers that bind nothing, pass 1 the rest. If signer 0 binds signer 1,
  // signer 1 is built first and signer 0 then reads signatures[1]. Storing by index keeps the
  // order of the spec. A binding signer can be bound in turn only by one later in the list; an
  // earlier one would hash a still empty string.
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

  // The signers' digest algorithms; the ECDSA signers' SHA-256 is written
  // with or without NULL parameters as the caller asks.
  std::vector<std::string> digestAlgs;
  for (const Signer& s : spec.signers) {
    const KeyAlgorithms algs = algorithmsOf(s);
    digestAlgs.push_back(algs.signDigest != nullptr ? digestAlg(spec.nullDigestParams) : algs.digestAlg);
  }
  if (digestAlgs.empty()) digestAlgs.push_back(digestAlg(spec.nullDigestParams));
  // unique drops only equal neighbours, so the sort must come first. Two ECDSA signers leave a
  // single entry.
  std::sort(digestAlgs.begin(), digestAlgs.end());
  digestAlgs.erase(std::unique(digestAlgs.begin(), digestAlgs.end()), digestAlgs.end());

  const std::string encap = asn1::Seq(asn1::Oid(kOidData) + asn1::Element(0xa0, asn1::Octets(spec.content)));
  std::string body = asn1::Int(1) + asn1::Set(derSetOf(digestAlgs)) + encap;
  // omitCerts leaves the field out. An empty list without it still writes the field, as a0 00.
  if (!spec.omitCerts) body += asn1::Element(0xa0, certs);
  if (!spec.crls.empty()) body += asn1::Element(0xa1, crls);
  body += asn1::Set(signers);

  std::string out;
  if (spec.indefinite) {
    // The same structure with indefinite lengths on the three outer levels.
    const std::string eoc("\0\0", 2);
    // Length byte 80 means that two zero bytes mark the end, so each of the three opened levels
    // needs its own pair. The elements within body keep definite lengths.
    out = std::string("\x30\x80", 2) + asn1::Oid(kOidSignedData) + std::string("\xa0\x80", 2) +
          std::string("\x30\x80", 2) + body + eoc + eoc + eoc;
  } else {
    out = asn1::Seq(asn1::Oid(kOidSignedData) + asn1::Element(0xa0, asn1::Seq(body)));
  }
  return out + spec.trailing;
}

// Empty strings and unset times leave their attribute out altogether. A present but empty
// attribute needs SetAttr with an encoded empty value.
std::vector<Attribute> ApprovalAttrs(const ApprovalAttrValues& v) {
  std::vector<Attribute> attrs;
  if (v.signingTime) attrs.push_back({kOidSigningTime, {asn1::UtcTime(*v.signingTime)}});
  if (!v.approvalNumber.empty()) attrs.push_back({kOidApprovalNumber, {asn1::Utf8(v.approvalNumber)}});
  if (!v.authority.empty()) attrs.push_back({kOidAuthorityID, {asn1::Utf8(v.authority)}});
  if (!v.env.empty()) attrs.push_back({kOidEnv, {asn1::Utf8(v.env)}});
  if (v.expiry) attrs.push_back({kOidApprovalExpiry, {asn1::GeneralizedTime(*v.expiry)}});
  return attrs;
}

// Changes the first attribute with this OID in place, or appends a new one. The values must
// already be DER elements, since signerInfo only sorts them and wraps them in a SET.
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
  // Doubled braces are fmt's escape for a single one. Values go in without JSON escaping, so they
  // must hold no quotes or backslashes.
  return fmt::format(
      R"({{"v":1,"env":"{}","note":"test approval","approval_number":"{}","approval_id":"3f2a","authority_id":"{}",)"
      R"("advertiser":{{"name":"Test Advertiser","bin":null}},"media":{{"sha256":"{}","size":{},"duration_ms":15000,)"
      R"("width":1920,"height":1080}},"valid_from":"{}","valid_until":"{}","structures":["billboard"],)"
      R"("regulation":{{"code":"KZ-ADV","version":"2024.1"}},"issued_at":"2025-02-27T10:00:00Z"}})",
      m.env, m.approvalNumber, m.authority, m.sha256, m.mediaSize, m.validFrom, m.validUntil);
}

// Gives the last second of the Almaty day in UTC. For 2025-03-01 the next day begins at 19:00 UTC
// on the 1st, so the result is 18:59:59Z. A day that does not parse aborts the process.
platform::Instant AlmatyEndOfDay(const std::string& day) {
  auto d = platform::ParseDay(day);
  if (!d) std::abort();
  // The following day picks the offset, because the change came at midnight: 2024-02-29 ends under
  // UTC+5, at 18:59:59Z, while 2024-02-28 ends at 17:59:59Z.
  const std::int64_t next = platform::DaysFromCivil(*d) + 1;
  // Almaty kept UTC+6 until the start of 2024-03-01, UTC+5 from then on.
  const std::int64_t offset = next >= platform::DaysFromCivil({2024, 3, 1}) ? 5 * 3600 : 6 * 3600;
  return platform::Instant{next * 86400 - offset - 1, 0};
}

namespace {

crypto::CmsPtr parseCms(const std::string& p7s) {
  const auto* p = reinterpret_cast<const unsigned char*>(p7s.data());
  // d2i reads one element and ignores what follows, so bytes after the message are lost when it is
  // encoded again.
  crypto::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(p7s.size())));
  check(cms != nullptr, "cms parse");
  return cms;
}

// The pointer belongs to cms and is valid only while cms lives. Changes made through it alter the
// message itself.
CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  check(infos != nullptr && sk_CMS_SignerInfo_num(infos) > 0, "cms signer");
  return sk_CMS_SignerInfo_value(infos, 0);
}

std::string encodeCms(const CMS_ContentInfo* cms) {
  platform::Result<std::string> der = crypto::DerOf(cms, i2d_CMS_ContentInfo);
  check(der && !der->empty(), "cms encode");
  return std::move(*der);
}

}  // namespace

std::string SignWithOpenSSL(const std::string& content, const OpenSSLSigner& s, const std::vector<Cert>& certs) {
  crypto::BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // CMS_PARTIAL leaves the message open and without a signer, so certificates, key options and
  // attributes can be added before CMS_final signs. CMS_BINARY keeps line endings in the content
  // as they are.
  crypto::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, data.get(), CMS_BINARY | CMS_PARTIAL));
  check(data && cms, "CMS_sign");
  for (const Cert& c : certs) check(CMS_add1_cert(cms.get(), c.get()) == 1, "CMS_add1_cert");

  // CMS_NOCERTS stops OpenSSL from embedding the signer's certificate by itself, so the message
  // carries just those passed in certs.
  unsigned int flags = CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP;
  if (!s.signedAttrs) flags |= CMS_NOATTR;
  if (s.pssSalt) flags |= CMS_KEY_PARAM;
  const EVP_MD* md = EVP_get_digestbyname(s.digest.c_str());
  check(md != nullptr, "digest name");
  CMS_SignerInfo* si = CMS_add1_signer(cms.get(), s.cert.get(), s.cert.key.get(), md, flags);
  check(si != nullptr, "CMS_add1_signer");
  if (s.pssSalt) {
    // As `openssl cms -keyopt rsa_padding_mode:pss` does it: options on the
    // signer's own key context.
    EVP_PKEY_CTX* pctx = CMS_SignerInfo_get0_pkey_ctx(si);
    const EVP_MD* mgf1 = EVP_get_digestbyname((s.mgf1.empty() ? s.digest : s.mgf1).c_str());
    // Padding goes first, since OpenSSL refuses a PSS salt length until PSS is selected.
    check(pctx != nullptr && mgf1 != nullptr && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, *s.pssSalt) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1) == 1,
          "pss options");
  }
  if (s.signedAttrs) {
    // OpenSSL would put in the current time if this attribute were missing; the fixed default
    // keeps it the same from run to run.
    const platform::Instant at = s.signingTime.value_or(At("2025-01-02T03:04:05Z"));
    const crypto::Asn1TimePtr t(ASN1_TIME_set(nullptr, static_cast<time_t>(at.seconds)));
    // Length -1 says that t is an ASN.1 string object and not raw bytes; its type tells UTCTime
    // from GeneralizedTime.
    check(t && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, t->type, t.get(), -1) == 1, "signing time");
  }
  crypto::BioPtr again(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  check(again && CMS_final(cms.get(), again.get(), nullptr, CMS_BINARY) == 1, "CMS_final");
  return encodeCms(cms.get());
}

// Replaces one algorithm identifier of the first signer with the given DER and leaves the
// signature bytes alone. The message's own list of digest algorithms is not touched either, so it
// can disagree with a new digest label.
std::string Relabel(const std::string& p7s, const std::string& algorithmIdentifier, Label which) {
  crypto::CmsPtr cms = parseCms(p7s);
  X509_ALGOR* digestAlg = nullptr;
  X509_ALGOR* sigAlg = nullptr;
  CMS_SignerInfo_get0_algs(firstSigner(cms.get()), nullptr, nullptr, &digestAlg, &sigAlg);
  X509_ALGOR* target = which == Label::kDigest ? digestAlg : sigAlg;
  const auto* p = reinterpret_cast<const unsigned char*>(algorithmIdentifier.data());
  crypto::X509AlgorPtr label(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(algorithmIdentifier.size())));
  check(label && target != nullptr && X509_ALGOR_copy(target, label.get()) == 1, "relabel");
  return encodeCms(cms.get());
}

std::string TamperSignature(const std::string& p7s) {
  crypto::CmsPtr cms = parseCms(p7s);
  ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(firstSigner(cms.get()));
  check(sig != nullptr && ASN1_STRING_length(sig) > 0, "signature");
  std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                    static_cast<std::size_t>(ASN1_STRING_length(sig)));
  // One flipped bit keeps the length, so the message still parses and the fault shows only when
  // the signature is verified.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  check(ASN1_OCTET_STRING_set(sig, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size())) == 1,
        "tamper");
  return encodeCms(cms.get());
}

}  // namespace forge
