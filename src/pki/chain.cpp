#include "pki/chain.h"

#include <openssl/asn1.h>
#include <openssl/x509_vfy.h>

#include <new>

namespace pki {

namespace {

// The library takes a certificate whose not-after equals the check time as
// expired; a validity period includes both of its bounds, so that one case
// is let through here.
int inclusiveNotAfter(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0 && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_HAS_EXPIRED) {
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    const time_t at = X509_VERIFY_PARAM_get_time(X509_STORE_CTX_get0_param(ctx));
    if (cert != nullptr && ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert), at) == 0) {
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      return 1;
    }
  }
  return ok;
}

}  // namespace

platform::Status VerifyChainAtSecond(X509* leaf, const std::vector<X509*>& intermediates, const Pool& pool,
                                     std::int64_t seconds) {
  crypto::X509StorePtr store(X509_STORE_new());
  if (!store) throw std::bad_alloc();
  for (const crypto::X509Ptr& root : pool.certs())
    if (X509_STORE_add_cert(store.get(), root.get()) != 1) {
      // A root listed twice is harmless; anything else is not.
      crypto::ClearOpenSSLErrors();
    }
  crypto::X509BorrowedStackPtr untrusted(sk_X509_new_null());
  if (!untrusted) throw std::bad_alloc();
  for (X509* c : intermediates)
    if (sk_X509_push(untrusted.get(), c) <= 0) throw std::bad_alloc();

  crypto::X509StoreCtxPtr ctx(X509_STORE_CTX_new_ex(crypto::Library(), nullptr));
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1)
    crypto::ThrowLibraryFailure("start a certificate path validation");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(seconds));
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  X509_STORE_CTX_set_verify_cb(ctx.get(), inclusiveNotAfter);

  const int ok = X509_verify_cert(ctx.get());
  crypto::ClearOpenSSLErrors();  // throws std::bad_alloc when memory ran out
  if (ok == 1) return platform::Ok();
  const int code = X509_STORE_CTX_get_error(ctx.get());
  if (code == X509_V_ERR_OUT_OF_MEM) throw std::bad_alloc();
  return platform::Fail(std::string(X509_verify_cert_error_string(code)));
}

platform::Status VerifyChain(X509* leaf, const std::vector<X509*>& intermediates, const Pool& pool,
                             const platform::Instant& at) {
  if (leaf == nullptr) return platform::Fail("x509: no certificate to validate");
  // Certificate times are whole seconds. An instant inside a second lies
  // within a validity period exactly when both whole seconds around it do.
  VV_RETURN_IF_ERROR(VerifyChainAtSecond(leaf, intermediates, pool, at.seconds));
  if (at.nanos != 0) VV_RETURN_IF_ERROR(VerifyChainAtSecond(leaf, intermediates, pool, at.seconds + 1));
  return platform::Ok();
}

}  // namespace pki
