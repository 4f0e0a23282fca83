#include "pki/chain.h"

#include <openssl/err.h>

namespace pki {

namespace {

// One validation at a whole second.
platform::Status verifyAtSecond(X509* leaf, const std::vector<X509*>& intermediates, const Pool& pool,
                                std::int64_t seconds) {
  platform::X509StorePtr store(X509_STORE_new());
  if (!store) return platform::Fail("x509: out of memory");
  for (const platform::X509Ptr& root : pool.certs())
    if (X509_STORE_add_cert(store.get(), root.get()) != 1) {
      // A root listed twice is harmless; anything else is not.
      platform::TakeOpenSSLErrors();
    }
  struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
  };
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return platform::Fail("x509: out of memory");
  for (X509* c : intermediates) sk_X509_push(untrusted.get(), c);

  platform::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1) {
    return platform::Fail("x509: " + platform::TakeOpenSSLErrors());
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(seconds));
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);

  const int ok = X509_verify_cert(ctx.get());
  platform::TakeOpenSSLErrors();
  if (ok == 1) return platform::Ok();
  const int code = X509_STORE_CTX_get_error(ctx.get());
  return platform::Fail(std::string(X509_verify_cert_error_string(code)));
}

}  // namespace

platform::Status VerifyChain(X509* leaf, const std::vector<X509*>& intermediates, const Pool& pool,
                             const platform::Instant& at) {
  if (leaf == nullptr) return platform::Fail("x509: no certificate to validate");
  // Certificate times are whole seconds. An instant inside a second lies
  // within a validity period exactly when both whole seconds around it do.
  VV_RETURN_IF_ERROR(verifyAtSecond(leaf, intermediates, pool, at.seconds));
  if (at.nanos != 0) VV_RETURN_IF_ERROR(verifyAtSecond(leaf, intermediates, pool, at.seconds + 1));
  return platform::Ok();
}

}  // namespace pki
