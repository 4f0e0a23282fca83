#include "evidence/chain.h"

#include <ctime>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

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

platform::Status verifyChain(X509* cert, const std::vector<platform::X509Ptr>& intermediates, const pki::Pool& roots,
                             platform::Instant at) {
  ERR_clear_error();
  platform::X509StorePtr store(X509_STORE_new());
  platform::X509StackPtr chain(sk_X509_new_null());
  platform::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !chain || !ctx) return platform::Fail("x509: " + platform::TakeOpenSSLErrors());
  for (const platform::X509Ptr& root : roots.certs())
    if (X509_STORE_add_cert(store.get(), root.get()) != 1) ERR_clear_error();  // a duplicate root is harmless
  for (const platform::X509Ptr& c : intermediates) {
    if (X509_up_ref(c.get()) != 1 || sk_X509_push(chain.get(), c.get()) <= 0)
      return platform::Fail("x509: " + platform::TakeOpenSSLErrors());
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, chain.get()) != 1)
    return platform::Fail("x509: " + platform::TakeOpenSSLErrors());
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Every root is an anchor, even one that is not self-signed.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at.seconds));
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return platform::Fail(X509_verify_cert_error_string(err));
  }
  // The library judges validity to the second; judge it again to the
  // nanosecond so that a fraction past not-after is out of force.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(built); ++i) {
    X509* c = sk_X509_value(built, i);
    if (!inForce(c, at)) return platform::Fail("certificate has expired");
  }
  return {};
}

}  // namespace evidence
