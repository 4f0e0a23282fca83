#include "devsig/devsig.h"

#include <optional>
#include <string>

#include <openssl/ec.h>

#include "crypto/digest.h"
#include "crypto/openssl.h"
#include "platform/encoding.h"

namespace devsig {

namespace {

// The signature as the DER SEQUENCE of two INTEGERs that OpenSSL verifies.
std::optional<std::string> toDer(std::string_view raw) {
  crypto::EcdsaSigPtr sig(ECDSA_SIG_new());
  if (!sig) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  crypto::BignumPtr r(BN_bin2bn(p, 32, nullptr));
  crypto::BignumPtr s(BN_bin2bn(p + 32, 32, nullptr));
  if (!r || !s) return std::nullopt;
  // The signature takes both numbers; it refuses only a null one, excluded above.
  if (ECDSA_SIG_set0(sig.get(), r.release(), s.release()) != 1) return std::nullopt;
  platform::Result<std::string> der = crypto::DerOf(sig.get(), i2d_ECDSA_SIG);
  if (!der) return std::nullopt;
  return std::move(*der);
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
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

}  // namespace

bool Verify(EVP_PKEY* key, std::string_view body, std::string_view signature) {
  return VerifyDigest(key, crypto::Sha256(body), signature);
}

bool VerifyDigest(EVP_PKEY* key, std::string_view sha256, std::string_view signature) {
  const bool ok = sha256.size() == 32 && verify(key, sha256, signature);
  // A refused signature is an answer, not an error: leave nothing in the queue.
  crypto::ClearOpenSSLErrors();
  return ok;
}

}  // namespace devsig
