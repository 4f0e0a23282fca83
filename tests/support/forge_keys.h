// Keys made on the spot, their encodings, and device signatures made with
// them.
//
//   std::shared_ptr<EVP_PKEY> key = forge::NewKey();
//   std::string ref = forge::SpkiRef(key.get());
//   std::string sig = forge::DeviceSignature(key.get(), body);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace forge {

// A fresh P-256 key (other kinds: NewKeyOf in forge_pki.h).
std::shared_ptr<EVP_PKEY> NewKey();

// The key's SubjectPublicKeyInfo, as DER and as PEM.
std::string PublicKeyDer(EVP_PKEY* key);
std::string PublicKeyPem(EVP_PKEY* key);
// The private key as unencrypted PKCS#8 PEM.
std::string PrivateKeyPem(EVP_PKEY* key);
// "spki:" and the standard base64 of the key's DER.
std::string SpkiRef(EVP_PKEY* key);

// A device signature of `body` under a P-256 key: ECDSA over SHA-256, the 64
// bytes r || s ...
std::string DeviceSignatureBytes(EVP_PKEY* key, std::string_view body);
// ... and as the device sends it: URL-safe base64 without padding.
std::string DeviceSignature(EVP_PKEY* key, std::string_view body);

}  // namespace forge
