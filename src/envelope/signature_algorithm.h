// How one CMS signer's signature is checked: the digest its digestAlgorithm
// names, and the scheme its signatureAlgorithm names, held against the key of
// its certificate. The key never picks the scheme: an RSA key signs PKCS#1
// v1.5 or RSASSA-PSS as the signer says, and a label that the key cannot
// have made is refused before any signature arithmetic.
//
//   VV_ASSIGN_OR_RETURN(const SignerDigest digest, signerDigest(digestAlg));
//   VV_ASSIGN_OR_RETURN(const SignatureScheme scheme, signatureScheme(sigAlg, digest, cert));
//   VV_ASSIGN_OR_RETURN(const std::string md, digest.Of(content));
//   if (!scheme.Verify(signature, signedBytes)) ...
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/error.h"

namespace envelope {

// A signer's digest algorithm: the function and its output length. The
// extendable-output SHAKE functions have the lengths CMS gives them: 256
// bits for id-shake128, 512 for id-shake256, the stated bits for
// id-shake256-len.
struct SignerDigest {
  const EVP_MD* md = nullptr;
  std::size_t size = 0;

  // The digest of the data. Error: "cms: cannot compute the content digest".
  platform::Result<std::string> Of(std::string_view data) const;
};

// The digest that a signer info's digestAlgorithm names.
// Error: "cms: unsupported digest algorithm".
platform::Result<SignerDigest> signerDigest(const X509_ALGOR* alg);

// A signature scheme with its parameters, bound to the key that checks it.
struct SignatureScheme {
  enum class Kind { kPkcs1, kPss, kEcdsa, kEdDsa };
  Kind kind = Kind::kPkcs1;
  EVP_PKEY* key = nullptr;       // the certificate's; not owned
  const EVP_MD* md = nullptr;    // the hash that is signed; null for EdDSA
  const EVP_MD* mgf1 = nullptr;  // RSASSA-PSS: the mask generation hash
  int saltLength = 0;            // RSASSA-PSS: the exact salt length in octets

  // True when the signature is valid over the data.
  bool Verify(std::string_view signature, std::string_view data) const;
};

// The scheme a signer's signatureAlgorithm names, checked against the
// certificate's key and the signer's digest:
//   rsaEncryption, sha*WithRSAEncryption: PKCS#1 v1.5 under the signer's
//     digest, on an RSA key (not on an RSASSA-PSS key);
//   id-RSASSA-PSS: the parameters it carries (RFC 4055 defaults for absent
//     fields; the hash must be the signer's digest), on an RSA key or on an
//     RSASSA-PSS key whose restrictions they meet;
//   id-ecPublicKey, ecdsa-with-SHA*: ECDSA under the signer's digest, on an
//     EC key of any curve;
//   id-Ed25519, id-Ed448: pure EdDSA on a key of that curve, with no
//     parameters, the signer's digest SHA-512 or SHAKE256 of 512 bits.
// Errors (all "cms: ..."): an unreadable public key, an unsupported
// identifier, a label that does not fit the key, RSASSA-PSS parameters that
// do not parse or that the key's restrictions refuse, an EdDSA signer with
// another digest.
platform::Result<SignatureScheme> signatureScheme(const X509_ALGOR* sigAlg, const SignerDigest& digest, X509* cert);

}  // namespace envelope
