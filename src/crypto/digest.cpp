#include "crypto/digest.h"

#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/encoding.h"

namespace crypto {

namespace {

// The one-shot SHA256() of OpenSSL 3 looks the algorithm up in the provider
// store on every call, which doubles the cost of hashing many short inputs
// (a ledger day hashes millions). Fetch it once; it lives for the process.
const EVP_MD* sha256() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) std::abort();
    return fetched;
  }();
  return md;
}

// EVP_Digest makes and frees a context on every call; each thread keeps one
// and starts it afresh instead.
EVP_MD_CTX* threadContext() {
  thread_local const EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) std::abort();
  return ctx.get();
}

}  // namespace

void Sha256Into(std::string_view bytes, char* out) {
  EVP_MD_CTX* ctx = threadContext();
  unsigned int n = 0;
  if (EVP_DigestInit_ex(ctx, sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out), &n) != 1)
    std::abort();
}

std::string Sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  Sha256Into(bytes, out.data());
  return out;
}

std::string Sha256Hex(std::string_view bytes) { return platform::HexEncode(Sha256(bytes)); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256(), nullptr) != 1) std::abort();
}

void Sha256Stream::Update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::Final() {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &n);
  return out;
}

}  // namespace crypto
