/*
 * Gathers OpenSSL's queued errors into one text and reads a single DER certificate.
 */
#include "platform/openssl.h"

#include <openssl/err.h>

namespace platform {

std::string TakeOpenSSLErrors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

X509Ptr ParseCertificateDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moved p past what it read; stopping short of the end means trailing bytes, which
  // queue no OpenSSL error.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  return cert;
}

}  // namespace platform
