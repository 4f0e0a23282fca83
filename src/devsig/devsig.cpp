#include "devsig/devsig.h"

#include <memory>
#include <optional>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include "platform/digest.h"
#include "platform/encoding.h"
#include "platform/openssl.h"

namespace devsig {

namespace {

struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// The signature as the DER SEQUENCE of two INTEGERs that OpenSSL verifies.
std::optional<std::string> toDer(std::string_view raw) {
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  if (!sig) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(p, 32, nullptr);
  BIGNUM* s = BN_bin2bn(p + 32, 32, nullptr);
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return std::nullopt;
  std::string der(static_cast<std::size_t>(len), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(sig.get(), &out) != len) return std::nullopt;
  return der;
}

bool verify(EVP_PKEY* key, std::string_view digest, std::string_view signature) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  std::string text;
  text.reserve(signature.size());
  for (char c : signature)
    if (c != '\r' && c != '\n') text.push_back(c);
  const std::optional<std::string> raw = platform::Base64UrlDecode(text);
  if (!raw || raw->size() != 64) return false;
  const std::optional<std::string> der = toDer(*raw);
  if (!der) return false;
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

}  // namespace

bool Verify(EVP_PKEY* key, std::string_view body, std::string_view signature) {
  return VerifyDigest(key, platform::Sha256(body), signature);
}

bool VerifyDigest(EVP_PKEY* key, std::string_view sha256, std::string_view signature) {
  const bool ok = sha256.size() == 32 && verify(key, sha256, signature);
  // A refused signature is an answer, not an error: leave nothing in the queue.
  ERR_clear_error();
  return ok;
}

}  // namespace devsig
