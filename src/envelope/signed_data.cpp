/*
 * Turns a CMS signed-data file into a SignedData, checks one signer's signature over it, and reads
 * and prints the ASN.1 times found in such files. parseSignedData comes first: it fills the
 * content, the certificates and one SignerInfo per signer, whose raw pointers reach into the CMS
 * object that the SignedData owns. checkSignature then matches a signer to its certificate by
 * issuer and serial, lets the signature algorithm code choose digest and scheme, and works from
 * the content through the signed attributes to the signature. Signing times go through the strict
 * form of the time reader, which shares its code with the lenient one.
 */
#include "envelope/signed_data.h"

#include <algorithm>
#include <new>
#include <utility>

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>

#include "envelope/der.h"
#include "envelope/signature_algorithm.h"

namespace envelope {

namespace {

// The first queued OpenSSL reason as "library: reason"; the queue is drained.
std::string openSSLReason() {
  const std::string text = crypto::TakeOpenSSLReason();
  return text.empty() ? "unknown error" : text;
}

std::string nameDer(const X509_NAME* name) { return crypto::DerOf(name, i2d_X509_NAME).value_or(""); }

// The final 1 makes OpenSSL accept dotted numbers only, not names. The result is null on failure,
// which checkSingleValued treats as running out of memory and the lookups treat as not found.
crypto::Asn1ObjectPtr objectOf(std::string_view dotted) {
  return crypto::Asn1ObjectPtr(OBJ_txt2obj(std::string(dotted).c_str(), 1));
}

// Reads exactly n decimal digits at pos. Running past the end or meeting a non-digit gives -1,
// which no real value can equal, so callers may read first and check the range later. For "2403",
// position 2 with two digits gives 3, and position 4 gives -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The signed attributes that give a signed file its meaning may each occur
// once, with one value, so that no two readers can take different ones; a
// content type, when given, must be the encapsulated one.
platform::Status checkSingleValued(const SignedData& sd, const SignerInfo& signer) {
  static constexpr std::pair<std::string_view, std::string_view> kSingle[] = {
      {kOidMessageDigest, "message-digest"},
      {kOidContentType, "content-type"},
      {kOidSigningTime, "signing-time"},
  };
  for (const auto& [oid, name] : kSingle) {
    const crypto::Asn1ObjectPtr obj = objectOf(oid);
    if (!obj) throw std::bad_alloc();
    const int first = CMS_signed_get_attr_by_OBJ(signer.info, obj.get(), -1);
    // Absence is no error here; checkSignature itself insists on the message digest.
    if (first < 0) continue;
    // Searching again from the first hit finds a second attribute of the same type.
    if (CMS_signed_get_attr_by_OBJ(signer.info, obj.get(), first) >= 0)
      return platform::Failf("cms: more than one {} attribute", name);
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(signer.info, first);
    // One attribute is a SET of values, so it can hold none or several even when it occurs once.
    // signedAttribute reads only value 0, which is unambiguous after this check.
    if (X509_ATTRIBUTE_count(attr) != 1)
      return platform::Failf("cms: the {} attribute does not hold exactly one value", name);
    if (oid == kOidContentType) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
      const ASN1_OBJECT* carried = CMS_get0_eContentType(sd.cms.get());
      if (value == nullptr || ASN1_TYPE_get(value) != V_ASN1_OBJECT || carried == nullptr ||
          OBJ_cmp(value->value.object, carried) != 0)
        return platform::Fail("cms: the content-type attribute differs from the encapsulated content type");
    }
  }
  crypto::ClearOpenSSLErrors();
  return platform::Ok();
}

}  // namespace

// The pointers are borrowed, in the order of certs, and last only as long as those certificates
// do.
std::vector<X509*> SignedData::certPointers() const {
  std::vector<X509*> out;
  out.reserve(certs.size());
  for (const crypto::X509Ptr& c : certs) out.push_back(c.get());
  return out;
}

platform::Result<SignedData> parseSignedData(std::string_view file) {
  SignedData sd;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  // Old errors must go first: a parse failure is reported with the first queued reason, which
  // could otherwise belong to an earlier call.
  crypto::ClearOpenSSLErrors();
  // Made in the program's context first, so that the certificates and keys
  // read from the file fetch their algorithms there; d2i frees it on failure.
  CMS_ContentInfo* fresh = CMS_ContentInfo_new_ex(crypto::Library(), nullptr);
  if (fresh == nullptr) crypto::ThrowLibraryFailure("make a CMS object");
  sd.cms.reset(d2i_CMS_ContentInfo(&fresh, &p, static_cast<long>(file.size())));
  if (!sd.cms) return platform::Fail("cms: " + openSSLReason());
  if (OBJ_obj2nid(CMS_get0_type(sd.cms.get())) != NID_pkcs7_signed)
    return platform::Fail("cms: the content type is not signed-data");

  // A detached signature has a null content pointer, while an empty content is a present string of
  // length zero. hasContent keeps the two apart, since content is empty in both cases.
  if (ASN1_OCTET_STRING** content = CMS_get0_content(sd.cms.get()); content != nullptr && *content != nullptr) {
    sd.hasContent = true;
    sd.content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                      static_cast<std::size_t>(ASN1_STRING_length(*content)));
  }

  if (crypto::X509StackPtr certs(CMS_get1_certs(sd.cms.get())); certs) {
    // Each certificate moves from the stack into sd.certs.
    while (X509* cert = sk_X509_shift(certs.get())) sd.certs.emplace_back(cert);
  }
  crypto::ClearOpenSSLErrors();

  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(sd.cms.get());
  for (int i = 0; infos != nullptr && i < sk_CMS_SignerInfo_num(infos); ++i) {
    SignerInfo s;
    s.info = sk_CMS_SignerInfo_value(infos, i);
    ASN1_OCTET_STRING* keyid = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // Only signers named by issuer and serial get these fields. For one named by subject key
    // identifier OpenSSL returns no issuer, so the fields stay as constructed.
    if (CMS_SignerInfo_get0_signer_id(s.info, &keyid, &issuer, &serial) == 1 && issuer != nullptr) {
      s.issuer = nameDer(issuer);
      s.serial = serial;
    }
    sd.signers.push_back(std::move(s));
  }
  crypto::ClearOpenSSLErrors();
  return sd;
}

// A serial number is unique only within one issuer, so both must match. The cheap serial
// comparison goes first, and the issuer names are compared as DER bytes. The first match is
// returned as a pointer still owned by certs.
X509* signerCert(const std::vector<crypto::X509Ptr>& certs, std::string_view issuer, const ASN1_INTEGER* serial) {
  if (serial == nullptr) return nullptr;
  for (const crypto::X509Ptr& c : certs) {
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(c.get()), serial) != 0) continue;
    if (nameDer(X509_get_issuer_name(c.get())) == issuer) return c.get();
  }
  return nullptr;
}

// True only when the extended key usage extension lists exactly this identifier. A certificate
// without the extension, or with one that does not parse, has no usage here, and the catch-all
// anyExtendedKeyUsage does not count as a match.
bool hasUsage(X509* cert, std::string_view oid) {
  if (cert == nullptr) return false;
  const crypto::Asn1ObjectPtr want = objectOf(oid);
  int critical = 0;
  const crypto::ExtendedKeyUsagePtr eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &critical, nullptr)));
  crypto::ClearOpenSSLErrors();
  if (!eku || !want) return false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i)
    if (OBJ_cmp(sk_ASN1_OBJECT_value(eku.get(), i), want.get()) == 0) return true;
  return false;
}

bool hasApprovalUsage(X509* cert) { return hasUsage(cert, kOidApprovalSigning); }

// Returns the whole DER element of the value, tag and length included, so callers still have to
// unwrap it. It takes the first value of the first matching attribute; checkSignature rules out
// duplicates before relying on that.
std::optional<std::string> signedAttribute(const SignerInfo& signer, std::string_view oid) {
  const crypto::Asn1ObjectPtr obj = objectOf(oid);
  if (!obj) return std::nullopt;
  const int index = CMS_signed_get_attr_by_OBJ(signer.info, obj.get(), -1);
  if (index < 0) return std::nullopt;
  X509_ATTRIBUTE* attr = CMS_signed_get_attr(signer.info, index);
  ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
  if (value == nullptr) return std::nullopt;
  std::string der = crypto::DerOf(value, i2d_ASN1_TYPE).value_or("");
  if (der.empty()) return std::nullopt;
  return der;
}

std::string certificateDer(X509* cert) { return crypto::DerOf(cert, i2d_X509).value_or(""); }

std::string signatureValue(const SignerInfo& signer) {
  const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(signer.info);
  if (sig == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                     static_cast<std::size_t>(ASN1_STRING_length(sig)));
}

// Checks in order that the signer, its certificate and the content exist, that the algorithms fit
// the key, that the attributes are unambiguous, and then the digest, the signature and the signing
// time. The first failure is returned. The certificate's chain and usages are not examined here.
platform::Status checkSignature(const SignedData& sd, std::size_t index) {
  crypto::ClearOpenSSLErrors();
  if (index >= sd.signers.size()) return platform::Failf("cms: there is no signer {}", index);
  const SignerInfo& signer = sd.signers[index];
  X509* cert = signerCert(sd.certs, signer.issuer, signer.serial);
  if (cert == nullptr) return platform::Fail("cms: the signer's certificate is not in the file");
  if (!sd.hasContent) return platform::Fail("cms: the signed data carries no content");

  X509_ALGOR* digestAlg = nullptr;
  X509_ALGOR* signatureAlg = nullptr;
  CMS_SignerInfo_get0_algs(signer.info, nullptr, nullptr, &digestAlg, &signatureAlg);
  VV_ASSIGN_OR_RETURN(const SignerDigest digest, signerDigest(digestAlg));
  VV_ASSIGN_OR_RETURN(const SignatureScheme scheme, signatureScheme(signatureAlg, digest, cert));
  const std::string sig = signatureValue(signer);

  const int attrCount = CMS_signed_get_attr_count(signer.info);
  // The count is negative when the signer has no signed attributes at all. A present but empty set
  // counts 0 and goes on to fail below for want of a message digest.
  if (attrCount < 0) {
    // No signed attributes: the signature covers the content itself.
    if (!scheme.Verify(sig, sd.content)) return platform::Fail("cms: the signature does not verify");
    return platform::Ok();
  }

  // Must run before the signedAttribute calls below, which look at the first occurrence only.
  VV_RETURN_IF_ERROR(checkSingleValued(sd, signer));

  // The message digest attribute must carry the content's digest.
  const std::optional<std::string> digestAttr = signedAttribute(signer, kOidMessageDigest);
  // The element read from this view points into digestAttr, which therefore has to outlive the
  // comparison below.
  std::string_view attrRest = digestAttr ? std::string_view(*digestAttr) : std::string_view();
  auto element = digestAttr ? der::Read(attrRest) : platform::Result<der::Element>(platform::Fail(""));
  if (!element || element->cls != der::kUniversal || element->tag != 4 || element->constructed)
    return platform::Fail("cms: the message-digest attribute is missing");
  VV_ASSIGN_OR_RETURN(const std::string contentDigest, digest.Of(sd.content));
  // The signature below covers only the attributes, so this comparison is what ties the content to
  // it.
  if (element->content != contentDigest) return platform::Fail("cms: the message digest does not match the content");

  // The signature over the DER of the signed attributes: a SET OF whose
  // elements are in DER order.
  std::vector<std::string> encoded;
  for (int i = 0; i < attrCount; ++i) {
    platform::Result<std::string> attribute = crypto::DerOf(CMS_signed_get_attr(signer.info, i), i2d_X509_ATTRIBUTE);
    if (!attribute || attribute->empty()) return platform::Fail("cms: unreadable signed attributes");
    encoded.push_back(std::move(*attribute));
  }
  // std::string compares bytes as unsigned values, which is the order DER demands of a SET OF. An
  // attribute starting 30 18 thus goes before one starting 30 2f, whatever their order in the
  // file.
  std::sort(encoded.begin(), encoded.end());
  std::string set;
  for (const std::string& e : encoded) set += e;
  // Inside the signer info the attributes carry an implicit [0] tag, but CMS signs them under the
  // universal SET tag, 17, so the set is wrapped afresh.
  if (!scheme.Verify(sig, der::Wrap(der::kUniversal, 17, set)))
    return platform::Fail("cms: the signature does not verify");

  // A signing time must fall within the certificate's validity, both ends included.
  if (const auto timeAttr = signedAttribute(signer, kOidSigningTime)) {
    if (const auto signing = parseDerTime(*timeAttr)) {
      const std::optional<platform::Instant> notBefore = crypto::InstantOf(X509_get0_notBefore(cert));
      const std::optional<platform::Instant> notAfter = crypto::InstantOf(X509_get0_notAfter(cert));
      if (!notBefore || !notAfter)
        return platform::Fail("cms: the signer's certificate has an unreadable validity period");
      if (signing->instant < *notBefore || signing->instant > *notAfter)
        return platform::Failf("cms: the signing time {} is outside the certificate's validity {} to {}",
                               formatWrittenTime(*signing), platform::FormatUTC(*notBefore),
                               platform::FormatUTC(*notAfter));
    }
  }
  return platform::Ok();
}

namespace {

// The two ways a time element is read. DER (signing times) writes every time
// in UTC with its seconds and a Z; the lenient form (the approval's expiry)
// also takes UTCTime without seconds and a non-zero offset.
enum class TimeForm { kDer, kLenient };

// Walks the text with pos: year, month to minute, seconds, fraction, zone, and then the end.
// Anything unexpected, including bytes after the element, gives nullopt.
std::optional<WrittenTime> readTime(std::string_view element, TimeForm form) {
  const bool lenient = form == TimeForm::kLenient;
  std::string_view rest = element;
  auto e = der::Read(rest);
  if (!e || !rest.empty() || e->cls != der::kUniversal || e->constructed) return std::nullopt;
  const std::string_view s = e->content;
  std::size_t pos = 0;
  std::int64_t year = 0;
  if (e->tag == 23) {  // UTCTime: YYMMDDhhmm[ss] then the zone
    const int yy = digits(s, 0, 2);
    if (yy < 0) return std::nullopt;
    // Two-digit years cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    pos = 2;
  } else if (e->tag == 24) {  // GeneralizedTime: YYYYMMDDhhmmss[.fff] then the zone
    const int yyyy = digits(s, 0, 4);
    if (yyyy < 0) return std::nullopt;
    year = yyyy;
    pos = 4;
  } else {
    return std::nullopt;
  }
  // A -1 from any of these is caught by the range check further down.
  const int month = digits(s, pos, 2), day = digits(s, pos + 2, 2);
  const int hour = digits(s, pos + 4, 2), minute = digits(s, pos + 6, 2);
  pos += 8;
  int second = digits(s, pos, 2);
  if (second >= 0) {
    pos += 2;
  } else if (lenient && e->tag == 23) {
    // pos stays put, so the zone is read where the seconds would have been: in "2403151230Z" that
    // is the Z. A lone seconds digit fails there.
    second = 0;
  } else {
    return std::nullopt;
  }
  std::int32_t nanos = 0;
  if (e->tag == 24 && pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // DER digits past the nanosecond are read and dropped; the lenient form refuses them.
      if (lenient && pos - start >= 9) return std::nullopt;
      // The scale starts at a tenth of a second in nanoseconds, so ".25" gives 200000000 +
      // 50000000. After nine digits it has reached 0 and further digits add nothing, which keeps
      // the sum below one second.
      nanos += static_cast<std::int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    // The canonical form has no empty fraction and no trailing zero.
    if (pos == start || s[pos - 1] == '0') return std::nullopt;
  }
  // The month is tested before DaysInMonth is called with it. A second of 60 is refused, so leap
  // seconds cannot be written.
  if (month < 1 || month > 12 || day < 1 || day > platform::DaysInMonth(year, month) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  int offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (lenient && pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int oh = digits(s, pos + 1, 2), om = digits(s, pos + 3, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
    // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds, and "-0530" gives -19800.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    if (offset == 0) return std::nullopt;  // UTC is written Z
    pos += 5;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = platform::DaysFromCivil({year, month, day});
  WrittenTime t;
  // The written time is local, so the offset is subtracted to reach UTC: 12:30 at +0530 is 45000 -
  // 19800 = 25200 seconds, or 07:00.
  t.instant =
      platform::Instant{days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset, nanos};
  t.offset = offset;
  return t;
}

}  // namespace

std::optional<WrittenTime> parseTime(std::string_view element) { return readTime(element, TimeForm::kLenient); }

std::optional<WrittenTime> parseDerTime(std::string_view element) { return readTime(element, TimeForm::kDer); }

// Prints the time in the zone it was written in, by adding the offset back; a fraction of a second
// is not shown.
std::string formatWrittenTime(const WrittenTime& t) {
  const std::int64_t local = t.instant.seconds + t.offset;
  std::int64_t days = local / 86400, secs = local % 86400;
  // Division truncates toward zero, so times before 1970 need a step back to the previous day: -1
  // gives day 0 and -1 seconds, corrected to day -1 and 86399, which prints as
  // 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const platform::CivilDay d = platform::CivilFromDays(days);
  std::string zone = "Z";
  if (t.offset != 0) {
    // The sign is printed separately, so hours and minutes come from the absolute value: -19800
    // gives "-05:30".
    const int abs = t.offset < 0 ? -t.offset : t.offset;
    zone = fmt::format("{}{:02}:{:02}", t.offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", d.year, d.month, d.day, secs / 3600, secs / 60 % 60,
                     secs % 60, zone);
}

}  // namespace envelope
