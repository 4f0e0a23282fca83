// A test PKI made on the fly: ECDSA P-256 keys (or a key of the test's choice), a root, an intermediate and
// leaf certificates with chosen extended key usages and validity periods.
//
//   forge::Cert root = forge::MakeCert({.commonName = "Root", .ca = true,
//                                       .notBefore = t0, .notAfter = t1}, nullptr);
//   forge::Cert leaf = forge::MakeCert({.commonName = "Signer",
//                                       .usages = {forge::kApprovalUsage}, ...}, &root);
//   std::string pem = root.pem();
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "pki/pki.h"
#include "platform/time.h"
#include "support/forge_keys.h"

namespace forge {

inline constexpr const char* kApprovalUsage = "1.3.6.1.4.1.32473.1.6";
inline constexpr const char* kStatusUsage = "1.3.6.1.4.1.32473.1.7";
inline constexpr const char* kServerAuthUsage = "1.3.6.1.5.5.7.3.1";

// A certificate and its private key; copies share both.
struct Cert {
  std::shared_ptr<X509> x509;
  std::shared_ptr<EVP_PKEY> key;

  X509* get() const { return x509.get(); }
  std::string der() const;
  std::string pem() const;
};

// The defaults suit the service's PKI; the fields after `serial` turn parts
// of it off for tests of odd device certificates.
struct CertSpec {
  std::string commonName;
  bool ca = false;
  std::vector<std::string> usages;  // extended key usages (dotted or short names); none: no extension
  platform::Instant notBefore;
  platform::Instant notAfter;
  long serial = 0;                      // 0: a fresh serial
  std::shared_ptr<EVP_PKEY> key;        // the subject's key; none: a fresh P-256 key
  std::optional<std::string> keyUsage;  // key usage extension text; absent: by `ca`; "": no extension
  bool basicConstraints = true;         // false: no basic constraints (a v3 certificate without them)
  bool authorityKeyId = true;           // false: no authority key identifier, so a re-signed copy still chains
};

// The certificate as PEM text.
std::string CertPem(X509* cert);

// A fresh key of a kind: an EC curve by name ("P-384", "secp256k1",
// "brainpoolP256r1"), "RSA" (2048 bits), "ED25519" or "ED448".
std::shared_ptr<EVP_PKEY> NewKeyOf(const std::string& kind);

// The same RSA key pair as an RSASSA-PSS key, which a certificate then
// carries under id-RSASSA-PSS. With a digest, the key is restricted to that
// hash (also for MGF1) and to salts of at least `minSalt` octets.
std::shared_ptr<EVP_PKEY> AsPssKey(EVP_PKEY* rsa, const std::string& digest = "", int minSalt = 0);

// A certificate signed by `issuer` (null: self-signed) with ECDSA-SHA256.
Cert MakeCert(const CertSpec& spec, const Cert* issuer);

// A certificate revocation list issued by `issuer` (DER), listing nothing.
std::string MakeCrl(const Cert& issuer, const platform::Instant& at);

// The instant of a UTC date-time text; aborts on a malformed text (tests only).
platform::Instant At(const char* rfc3339);

// A root pool holding these certificates (each shared, not copied).
pki::Pool PoolOf(std::initializer_list<Cert> certs);

// The usual hierarchy: a root and an intermediate CA valid 2020 to 2040, and
// leaves under the intermediate valid 2024-01-01 to 2030-01-01 unless named
// otherwise.
struct TestPki {
  Cert root;
  Cert intermediate;
  Cert approval;         // approval signing usage
  Cert approval2;        // a second approval signing certificate
  Cert status;           // status signing usage
  Cert both;             // approval and status signing usages
  Cert outer;            // a national-PKI style signer: server auth only
  Cert noUsage;          // no extended key usage at all
  Cert approvalExpired;  // approval usage, valid 2022-01-01 to 2024-06-01
  Cert approvalFuture;   // approval usage, valid 2031-01-01 to 2035-01-01
  Cert statusExpired;    // status usage, valid 2022-01-01 to 2024-06-01
  Cert otherRoot;        // an unrelated self-signed root
};
const TestPki& Pki();  // made once per process

}  // namespace forge
