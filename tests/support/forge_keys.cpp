/*
 * Makes P-256 test keys, writes them in the encodings the tests compare, and signs bodies the way
 * a device does. The functions share no state: each works on the key passed in and throws
 * std::runtime_error through check when an OpenSSL step fails, so a broken helper is not mistaken
 * for a test result.
 */
#include "support/forge_keys.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "crypto/digest.h"
#include "crypto/openssl.h"
#include "platform/encoding.h"

namespace forge {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("forge_keys: ") + what);
}

// Copies the text out by length, because the data pointer belongs to the BIO and is gone once the
// caller's BioPtr frees it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

std::shared_ptr<EVP_PKEY> NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "EC key");
  // Going through EvpPkeyPtr gives the shared_ptr the OpenSSL deleter; built from the bare
  // pointer, it would call delete on the key.
  return std::shared_ptr<EVP_PKEY>(crypto::EvpPkeyPtr(key));
}

std::string PublicKeyDer(EVP_PKEY* key) {
  platform::Result<std::string> der = crypto::DerOf(key, i2d_PUBKEY);
  check(der.has_value(), "spki");
  return std::move(*der);
}

std::string PublicKeyPem(EVP_PKEY* key) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PUBKEY(bio.get(), key) == 1, "public key pem");
  return BioText(bio.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "private key pem");
  return BioText(bio.get());
}

std::string SpkiRef(EVP_PKEY* key) { return "spki:" + platform::Base64StdEncode(PublicKeyDer(key)); }

std::string DeviceSignatureBytes(EVP_PKEY* key, std::string_view body) {
  const std::string digest = crypto::Sha256(body);
  // Room to spare for a DER signature by a P-256 key; EVP_PKEY_sign sets len to the octets really
  // written.
  std::string der(256, '\0');
  size_t len = der.size();
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  check(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
            EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                          reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1,
        "sign");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const crypto::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  check(sig != nullptr, "signature");
  // Each number is left-padded to 32 octets, so s starts at octet 32 even when r has leading
  // zeros.
  unsigned char rs[64];
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32);
  return std::string(reinterpret_cast<char*>(rs), 64);
}

std::string DeviceSignature(EVP_PKEY* key, std::string_view body) {
  return platform::Base64UrlEncode(DeviceSignatureBytes(key, body));
}

}  // namespace forge
