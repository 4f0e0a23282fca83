// Root certificates: the trust anchors of every signature check.
//
//   Result<std::vector<X509Ptr>> certs = pki::LoadCerts("root.pem");
//   if (!certs || certs->empty()) // "velmo-verify: no root certificate in root.pem"
//   pki::Pool roots(std::move(*certs));
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "crypto/openssl.h"
#include "platform/error.h"

namespace pki {

// The most certificates a roots file may hold; far above any real set of
// roots (a system's whole trust store holds a few hundred).
inline constexpr std::size_t kMaxRootCertificates = 10000;

// The certificates of every PEM block of type exactly "CERTIFICATE", in file
// order. Blocks of other types are skipped; one such block that does not
// decode as a DER certificate fails the whole load. A file without
// certificate blocks gives an empty list; one with more than
// kMaxRootCertificates fails.
platform::Result<std::vector<crypto::X509Ptr>> LoadCerts(const std::string& path);

// The root pool: every certificate is a trust anchor, self-signed or not.
class Pool {
 public:
  Pool() = default;
  explicit Pool(std::vector<crypto::X509Ptr> certs) : certs_(std::move(certs)) {}

  const std::vector<crypto::X509Ptr>& certs() const { return certs_; }
  bool empty() const { return certs_.empty(); }

 private:
  std::vector<crypto::X509Ptr> certs_;
};

}  // namespace pki
