#include "crypto/openssl.h"

#include <ctime>

#include <openssl/err.h>

namespace crypto {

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

std::string TakeOpenSSLReason() {
  const unsigned long code = ERR_peek_error();
  std::string text;
  if (code != 0) {
    const char* lib = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    text = std::string(lib ? lib : "openssl") + ": " + (reason ? reason : "error");
  }
  ClearOpenSSLErrors();
  return text;
}

void ClearOpenSSLErrors() { ERR_clear_error(); }

std::optional<Instant> InstantOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ClearOpenSSLErrors();
    return std::nullopt;
  }
  const std::int64_t days = platform::DaysFromCivil({tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday});
  return Instant{days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec, 0};
}

X509Ptr ParseCertificateDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  return cert;
}

}  // namespace crypto
