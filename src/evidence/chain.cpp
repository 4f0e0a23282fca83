#include "evidence/chain.h"

#include <ctime>

#include <openssl/asn1.h>
#include <openssl/err.h>

namespace evidence {

std::optional<std::int64_t> asn1Seconds(const ASN1_TIME* t) {
  if (t == nullptr) return std::nullopt;
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const platform::CivilDay day{tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday};
  return platform::DaysFromCivil(day) * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

bool inForce(X509* cert, platform::Instant at) {
  const std::optional<std::int64_t> from = asn1Seconds(X509_get0_notBefore(cert));
  const std::optional<std::int64_t> until = asn1Seconds(X509_get0_notAfter(cert));
  if (!from || !until) return false;
  if (at.seconds < *from) return false;
  if (at.seconds > *until || (at.seconds == *until && at.nanos > 0)) return false;
  return true;
}

}  // namespace evidence
