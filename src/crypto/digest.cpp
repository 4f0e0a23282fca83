#include "crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/encoding.h"

namespace crypto {

namespace {

// The one-shot SHA256() of OpenSSL 3 looks the algorithm up in the provider
// store on every call, which doubles the cost of hashing many short inputs
// (a ledger day hashes millions). Fetch it once; it lives for the process.
const EVP_MD* sha256() {
  static const EVP_MD* const md = FetchDigest("SHA256");
  return md;
}

// EVP_Digest makes and frees a context on every call; each thread keeps one
// and starts it afresh instead. A thread that could not make one tries again
// on its next call.
EVP_MD_CTX* threadContext() {
  thread_local EvpMdCtxPtr ctx;
  if (!ctx) {
    ctx.reset(EVP_MD_CTX_new());
    if (!ctx) ThrowLibraryFailure("make a SHA-256 context");
  }
  return ctx.get();
}

}  // namespace

// SHA-256 of bytes in memory cannot fail for a reason in the bytes: any
// failure is the library's, and is thrown.
void Sha256Into(std::string_view bytes, char* out) {
  const EVP_MD* md = sha256();
  EVP_MD_CTX* ctx = threadContext();
  unsigned int n = 0;
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out), &n) != 1)
    ThrowLibraryFailure("compute SHA-256");
}

std::string Sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  Sha256Into(bytes, out.data());
  return out;
}

std::string Sha256Hex(std::string_view bytes) { return platform::HexEncode(Sha256(bytes)); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256(), nullptr) != 1) ThrowLibraryFailure("start SHA-256");
}

void Sha256Stream::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) ThrowLibraryFailure("compute SHA-256");
}

std::string Sha256Stream::Final() {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &n) != 1)
    ThrowLibraryFailure("compute SHA-256");
  return out;
}

}  // namespace crypto
