#include "pki/pki.h"

#include "platform/files.h"
#include "platform/pem.h"

namespace pki {

platform::Result<std::vector<platform::X509Ptr>> LoadCerts(const std::string& path) {
  VV_ASSIGN_OR_RETURN(const std::string text, platform::ReadFile(path));
  std::vector<platform::X509Ptr> certs;
  for (const platform::PemBlock& block : platform::PemBlocks(text)) {
    if (block.type != "CERTIFICATE") continue;
    platform::X509Ptr cert = platform::ParseCertificateDer(block.bytes);
    if (!cert) {
      platform::ClearOpenSSLErrors();
      return platform::Fail("x509: malformed certificate in " + path);
    }
    if (certs.size() == kMaxRootCertificates)
      return platform::Failf("x509: more than {} certificates in {}", kMaxRootCertificates, path);
    certs.push_back(std::move(cert));
  }
  return certs;
}

}  // namespace pki
