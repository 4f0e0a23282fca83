// The operations that link a timestamped digest to an attestation. SHA-1,
// RIPEMD-160 and SHA-256 come from OpenSSL (RIPEMD-160 from the 3.0 default
// provider); Keccak-256 is our own sponge, since OpenSSL 3.0 has none.
#include <memory>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "crypto/digest.h"
#include "crypto/openssl.h"
#include "ots/keccak.h"
#include "ots/ots.h"
#include "platform/encoding.h"

namespace ots {
namespace {

// Fetched once per process: the digest methods are immutable and shared.
const EVP_MD* fetched(const char* name) {
  if (std::string_view(name) == "SHA1") {
    static const crypto::EvpMdPtr md(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    return md.get();
  }
  static const crypto::EvpMdPtr md(EVP_MD_fetch(nullptr, "RIPEMD160", nullptr));
  return md.get();
}

platform::Result<std::string> digestWith(const char* name, std::string_view msg) {
  const EVP_MD* md = fetched(name);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (md == nullptr || EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr) != 1)
    return platform::Failf("ots: {} digest: {}", name, crypto::TakeOpenSSLErrors());
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

platform::Error malformed(std::string_view words) {
  platform::Error base = platform::Error::Base(kMalformedProof, std::string(kMalformedProof));
  return platform::Error::Wrap(fmt::format("{}: {}", kMalformedProof, words), std::move(base));
}

std::string reverse(std::string_view bytes) { return std::string(bytes.rbegin(), bytes.rend()); }

platform::Result<std::string> Op::apply(std::string_view msg) const {
  switch (Tag) {
    case kOpSha1:
      return digestWith("SHA1", msg);
    case kOpRipemd160:
      return digestWith("RIPEMD160", msg);
    case kOpSha256:
      return crypto::Sha256(msg);
    case kOpKeccak256:
      return Keccak256(msg);
    case kOpAppend: {
      std::string out;
      out.reserve(msg.size() + Arg.size());
      out.append(msg).append(Arg);
      return out;
    }
    case kOpPrepend: {
      std::string out;
      out.reserve(msg.size() + Arg.size());
      out.append(Arg).append(msg);
      return out;
    }
    case kOpReverse:
      return reverse(msg);
    case kOpHexlify:
      return platform::HexEncode(msg);
    default:
      return std::unexpected(malformed(fmt::format("operation 0x{:02x}", Tag)));
  }
}

}  // namespace ots
