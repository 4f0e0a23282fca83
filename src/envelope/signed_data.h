// A CMS signed-data file as the CMS reader sees it, and the checks that work
// on one signer of it.
//
//   VV_ASSIGN_OR_RETURN(SignedData sd, parseSignedData(file));
//   X509* cert = signerCert(sd.certs, sd.signers[0].issuer, sd.signers[0].serial);
//   if (cert && hasApprovalUsage(cert)) { ... }
//   VV_RETURN_IF_ERROR(checkSignature(sd, 0));  // digest, signature, signing time
//
// The signer roles are decided by private extended key usages of the signer
// certificates: the approval signing usage marks the key that signs approval
// envelopes, the status signing usage the key that signs status documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/cms.h>

#include "crypto/openssl.h"
#include "platform/error.h"
#include "platform/time.h"

namespace envelope {

inline constexpr std::string_view kOidApprovalSigning = "1.3.6.1.4.1.32473.1.6";
inline constexpr std::string_view kOidStatusSigning = "1.3.6.1.4.1.32473.1.7";

// Signed attributes of the inner signer of an approval envelope.
inline constexpr std::string_view kOidApprovalNumber = "1.3.6.1.4.1.32473.1.1";
inline constexpr std::string_view kOidAuthorityID = "1.3.6.1.4.1.32473.1.2";
inline constexpr std::string_view kOidApprovalExpiry = "1.3.6.1.4.1.32473.1.3";
inline constexpr std::string_view kOidOuterDigest = "1.3.6.1.4.1.32473.1.4";
inline constexpr std::string_view kOidEnv = "1.3.6.1.4.1.32473.1.5";
inline constexpr std::string_view kOidSigningTime = "1.2.840.113549.1.9.5";

// One signer info, in file order.
struct SignerInfo {
  CMS_SignerInfo* info = nullptr;  // owned by the SignedData's ContentInfo
  std::string issuer;              // DER of the IssuerAndSerialNumber's Name
  const ASN1_INTEGER* serial = nullptr;
};

struct SignedData {
  crypto::CmsPtr cms;
  std::string content;  // the encapsulated content octets
  bool hasContent = false;
  std::vector<crypto::X509Ptr> certs;  // in file order
  std::vector<SignerInfo> signers;     // in file order

  std::vector<X509*> certPointers() const;
};

// Parses a DER ContentInfo of type signed-data. Octets after it are ignored.
platform::Result<SignedData> parseSignedData(std::string_view file);

// The first certificate whose serial number and issuer Name DER equal the
// given ones, or null.
X509* signerCert(const std::vector<crypto::X509Ptr>& certs, std::string_view issuer, const ASN1_INTEGER* serial);

// True when the certificate's extended-key-usage extension lists the usage
// (a dotted object identifier).
bool hasUsage(X509* cert, std::string_view oid);
bool hasApprovalUsage(X509* cert);

// A signed attribute's first value as its DER element, the first attribute of
// that type counting; none when the attribute is absent.
std::optional<std::string> signedAttribute(const SignerInfo& signer, std::string_view oid);

// The DER of a certificate as it was read.
std::string certificateDer(X509* cert);

// The content octets of the signer's signature OCTET STRING.
std::string signatureValue(const SignerInfo& signer);

// The signature check of one signer, without any trust store: its
// certificate found by issuer and serial; its digest and signature algorithms
// read and held against the certificate's key (signature_algorithm.h); with
// signed attributes, the message digest equal to the content's digest, the
// signature over the DER of the signed attributes, and a signing time (when
// present) within the certificate's validity; without them, the signature
// over the content.
platform::Status checkSignature(const SignedData& sd, std::size_t index);

// A UTCTime or GeneralizedTime element: the instant and the zone offset in
// seconds as written; none when the element is not a valid time.
struct WrittenTime {
  platform::Instant instant;
  int offset = 0;
};
std::optional<WrittenTime> parseTime(std::string_view element);
// The time as RFC 3339 to the second in its written zone ("Z" for UTC).
std::string formatWrittenTime(const WrittenTime& t);

}  // namespace envelope
