/*
 * Turns a PEM file into parsed certificates in one pass over its blocks, stopping at the first
 * failure, so the caller gets the whole list or an error.
 */
#include "pki/pki.h"

#include "crypto/pem.h"
#include "platform/files.h"

namespace pki {

platform::Result<std::vector<crypto::X509Ptr>> LoadCerts(const std::string& path) {
  VV_ASSIGN_OR_RETURN(const std::string text, platform::ReadFile(path));
  std::vector<crypto::X509Ptr> certs;
  for (const crypto::PemBlock& block : crypto::PemBlocks(text)) {
    if (block.type != "CERTIFICATE") continue;
    crypto::X509Ptr cert = crypto::ParseCertificateDer(block.bytes);
    if (!cert) {
      crypto::ClearOpenSSLErrors();
      return platform::Fail("x509: malformed certificate in " + path);
    }
    // Tested before the push, so certificate 10000 still loads and 10001 fails.
    if (certs.size() == kMaxRootCertificates)
      return platform::Failf("x509: more than {} certificates in {}", kMaxRootCertificates, path);
    certs.push_back(std::move(cert));
  }
  return certs;
}

}  // namespace pki
