// CMS signed-data files written element by element, so that tests can choose
// what real signers never would: the signer order, the signed attributes and
// their encodings, digest parameters, a crls element, trailing octets. The
// signer's key decides its algorithms: ECDSA with SHA-256, or EdDSA as RFC
// 8419 pairs it with a digest (Ed25519 with SHA-512, Ed448 with SHAKE256 of
// 512 bits), which OpenSSL 3.0's own CMS signing cannot make.
//
//   forge::SignedDataSpec spec;
//   spec.content = manifestJson;
//   spec.certs = {pki.intermediate, pki.approval};
//   spec.signers = {forge::Signer{.cert = pki.approval,
//                                 .attrs = forge::ApprovalAttrs({...})}};
//   std::string p7s = forge::SignedData(spec);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/time.h"
#include "support/forge_pki.h"

namespace forge {

// DER building blocks.
namespace asn1 {
std::string Element(std::uint8_t identifier, const std::string& content);
std::string Seq(const std::string& content);
std::string Set(const std::string& content);
std::string Oid(const std::string& dotted);
std::string Int(long value);
std::string Null();
std::string Octets(const std::string& bytes);
std::string Utf8(const std::string& text);
std::string Printable(const std::string& text);
std::string Ia5(const std::string& text);
std::string Bmp(const std::u16string& text);
// UTCTime or GeneralizedTime of the instant written in the zone `offset`
// (seconds east of UTC; 0 is written Z).
std::string UtcTime(const platform::Instant& t, int offset = 0);
std::string GeneralizedTime(const platform::Instant& t, int offset = 0);
}  // namespace asn1

inline constexpr const char* kOidData = "1.2.840.113549.1.7.1";
inline constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
inline constexpr const char* kOidSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* kOidSha512 = "2.16.840.1.101.3.4.2.3";
inline constexpr const char* kOidShake256 = "2.16.840.1.101.3.4.2.12";
inline constexpr const char* kOidShake256Len = "2.16.840.1.101.3.4.2.18";
inline constexpr const char* kOidEcdsaSha256 = "1.2.840.10045.4.3.2";
inline constexpr const char* kOidRsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr const char* kOidSha256WithRsa = "1.2.840.113549.1.1.11";
inline constexpr const char* kOidRsassaPss = "1.2.840.113549.1.1.10";
inline constexpr const char* kOidMgf1 = "1.2.840.113549.1.1.8";
inline constexpr const char* kOidEd25519 = "1.3.101.112";
inline constexpr const char* kOidEd448 = "1.3.101.113";
inline constexpr const char* kOidContentType = "1.2.840.113549.1.9.3";
inline constexpr const char* kOidMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char* kOidSigningTime = "1.2.840.113549.1.9.5";
inline constexpr const char* kOidApprovalNumber = "1.3.6.1.4.1.32473.1.1";
inline constexpr const char* kOidAuthorityID = "1.3.6.1.4.1.32473.1.2";
inline constexpr const char* kOidApprovalExpiry = "1.3.6.1.4.1.32473.1.3";
inline constexpr const char* kOidOuterDigest = "1.3.6.1.4.1.32473.1.4";
inline constexpr const char* kOidEnv = "1.3.6.1.4.1.32473.1.5";

// One signed attribute: its type and the DER of each value. Like the
// attributes themselves, the values are written in DER order (sorted by
// their encodings), since the signature covers the DER of the set.
struct Attribute {
  std::string oid;
  std::vector<std::string> values;
};

struct Signer {
  Cert cert;                                 // signs, and names itself by issuer and serial
  std::vector<Attribute> attrs;              // besides content type and message digest
  bool signedAttrs = true;                   // false: the signature covers the content
  bool contentType = true;                   // add the content-type attribute
  std::optional<std::string> messageDigest;  // default: the digest of the content
  bool messageDigestAttr = true;             // false: no message digest but what attrs holds
  bool nullDigestParams = true;              // NULL parameters in the signer's digest algorithm (SHA-256)
  std::optional<std::size_t> bindOuter;      // add an outer-digest attribute over that signer's signature
  std::optional<std::string> outerDigest;    // or this outer-digest value as it stands
  bool corruptSignature = false;             // flip a bit of the signature value
  std::optional<Cert> nameAs;                // name this certificate as the signer instead
};

struct SignedDataSpec {
  std::string content;
  std::vector<Signer> signers;    // in this order in the signerInfos SET
  std::vector<Cert> certs;        // in this order in the certificates element
  bool omitCerts = false;         // no certificates element at all
  bool nullDigestParams = true;   // NULL parameters in the digestAlgorithms SET
  std::vector<std::string> crls;  // DER of each CRL; empty: no crls element
  std::string trailing;           // octets after the ContentInfo
  bool indefinite = false;        // write the outer ContentInfo with indefinite lengths
};

// The DER of a ContentInfo of type signed-data.
std::string SignedData(const SignedDataSpec& spec);

// One signer made by OpenSSL's own CMS signing (CMS_sign, CMS_add1_signer,
// CMS_final), as the standard tools make them.
struct OpenSSLSigner {
  Cert cert;
  std::string digest = "SHA256";
  bool signedAttrs = true;                       // false: the signature covers the content
  std::optional<int> pssSalt;                    // sign RSASSA-PSS with this salt length
  std::string mgf1;                              // RSASSA-PSS: the MGF1 hash; empty: the digest
  std::optional<platform::Instant> signingTime;  // none: 2025-01-02T03:04:05Z
};

// The DER of a signed-data file with the content attached, one signer, and
// exactly the certificates `certs` (not the signer's own unless listed).
std::string SignWithOpenSSL(const std::string& content, const OpenSSLSigner& signer, const std::vector<Cert>& certs);

// The file with the first signer's signatureAlgorithm (or digestAlgorithm)
// replaced by this DER AlgorithmIdentifier, re-encoded by OpenSSL.
enum class Label { kSignature, kDigest };
std::string Relabel(const std::string& p7s, const std::string& algorithmIdentifier, Label which = Label::kSignature);

// The file with one bit of the first signer's signature value flipped.
std::string TamperSignature(const std::string& p7s);

// The approval attributes: signing time, approval number, authority, env and
// expiry (each left out when empty/none).
struct ApprovalAttrValues {
  std::optional<platform::Instant> signingTime;
  std::string approvalNumber;
  std::string authority;
  std::string env;
  std::optional<platform::Instant> expiry;
};
std::vector<Attribute> ApprovalAttrs(const ApprovalAttrValues& v);

// Replaces (or adds) the attribute of that type.
void SetAttr(std::vector<Attribute>& attrs, const std::string& oid, std::vector<std::string> values);
void DropAttr(std::vector<Attribute>& attrs, const std::string& oid);

// A manifest JSON text.
struct ManifestValues {
  std::string approvalNumber = "KZ-2025-000123";
  std::string authority = "AUTH-7";
  std::string env = "prod";
  std::string sha256;
  std::int64_t mediaSize = 3;  // "media"."size", the media file's length
  std::string validFrom = "2025-03-01";
  std::string validUntil = "2025-03-31";
};
std::string ManifestJSON(const ManifestValues& m);

// The Almaty-time last second of a day, UTC+5 (the zone's offset since
// 2024-03-01): "2025-03-31" -> 2025-03-31T18:59:59Z.
platform::Instant AlmatyEndOfDay(const std::string& day);

}  // namespace forge
