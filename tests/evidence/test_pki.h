// Keys and certificates made on the spot for credential tests.
//
//   CertSpec spec; spec.cn = "root"; spec.ca = true;
//   TestCert root = MakeCert(spec);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/openssl.h"

namespace evidence::testing {

struct TestCert {
  platform::EvpPkeyPtr key;
  platform::X509Ptr cert;
};

struct CertSpec {
  std::string cn = "test";
  const TestCert* issuer = nullptr;  // null: self-signed
  bool ca = false;                   // basic constraints CA:TRUE, else CA:FALSE
  bool no_constraints = false;       // leave basic constraints out (a v3 certificate without them)
  std::optional<std::string> key_usage;  // e.g. "digitalSignature"; absent: no key usage extension
  std::optional<std::string> ext_key_usage;
  std::int64_t not_before = 1704067200;  // 2024-01-01T00:00:00Z
  std::int64_t not_after = 1767225600;   // 2026-01-01T00:00:00Z
  bool rsa = false;
};

platform::EvpPkeyPtr NewECKey();
platform::EvpPkeyPtr NewRSAKey();
TestCert MakeCert(const CertSpec& spec);

std::string CertDer(X509* cert);
std::string CertPem(X509* cert);
std::string PublicKeyDer(EVP_PKEY* key);
std::string PublicKeyPem(EVP_PKEY* key);
std::string PrivateKeyPem(EVP_PKEY* key);

}  // namespace evidence::testing

namespace evidence::testing {

// A device signature of the body under the key: r || s in URL-safe base64
// without padding.
std::string SignDevice(EVP_PKEY* key, std::string_view body);

}  // namespace evidence::testing
