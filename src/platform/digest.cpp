/*
 * Computes SHA-256 over OpenSSL, either in one call or piece by piece through a context that the
 * stream object owns; digests are 32 raw bytes unless hex is asked for.
 */
#include "platform/digest.h"

#include <openssl/sha.h>

#include "platform/encoding.h"

namespace platform {

std::string Sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  // A constructor has no Result to return, so a failed set-up ends the process.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

void Sha256Stream::Update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

// Finishes the context without starting it again, so call it once, after the last Update.
std::string Sha256Stream::Final() {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &n);
  return out;
}

}  // namespace platform
