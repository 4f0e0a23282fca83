// Short messages are hashed with OpenSSL's SHA-256 block functions, which
// its headers mark deprecated in favour of EVP.
#define OPENSSL_SUPPRESS_DEPRECATED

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

}  // namespace

// SHA-256 of bytes in memory cannot fail for a reason in the bytes: any
// failure is the library's, and is thrown. The block functions, on a context
// held on the stack, cost no lookup, allocation or provider call per message:
// a ledger day hashes millions of 60- to 200-byte texts, where EVP's set-up
// per message was a third of the hashing. They run the same code as the
// provider's SHA-256 (the processor's SHA instructions where it has them).
void Sha256Into(std::string_view bytes, char* out) {
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(reinterpret_cast<unsigned char*>(out), &ctx) != 1)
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
