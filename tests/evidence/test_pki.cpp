/*
 * Makes throwaway keys and certificates for tests and encodes them as DER or PEM. MakeCert joins
 * the parts: it creates a key, fills in the certificate, adds the requested extensions and signs
 * it with the issuer's key or its own.
 */
#include "test_pki.h"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace evidence::testing {

namespace {

// Throws with the pending OpenSSL errors, so a broken fixture stops the test at its cause.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + platform::TakeOpenSSLErrors());
}

// The context gives OpenSSL both certificates, which values such as "hash" need to compute their
// content. X509_add_ext stores a copy, so the extension made here must still be freed.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The memory belongs to the BIO, so the text is copied out by length before the BIO goes away.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

platform::EvpPkeyPtr NewECKey() {
  platform::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

platform::EvpPkeyPtr NewRSAKey() {
  platform::EvpPkeyPtr key(EVP_RSA_gen(2048));
  check(key != nullptr, "RSA key");
  return key;
}

TestCert MakeCert(const CertSpec& spec) {
  // Shared by all calls, so certificates made in one process get different serial numbers.
  static long serial = 1;
  TestCert out;
  out.key = spec.rsa ? NewRSAKey() : NewECKey();
  out.cert.reset(X509_new());
  X509* x = out.cert.get();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate names and signs itself.
  X509* issuerCert = spec.issuer ? spec.issuer->cert.get() : x;
  EVP_PKEY* issuerKey = spec.issuer ? spec.issuer->key.get() : out.key.get();
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(spec.not_before));
  ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(spec.not_after));
  // Must come before the extensions: the subject key identifier below is a hash of this key.
  X509_set_pubkey(x, out.key.get());
  if (!spec.no_constraints) addExt(x, issuerCert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (spec.key_usage) addExt(x, issuerCert, NID_key_usage, *spec.key_usage);
  if (spec.ext_key_usage) addExt(x, issuerCert, NID_ext_key_usage, *spec.ext_key_usage);
  addExt(x, issuerCert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all fields set above.
  check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "sign");
  return out;
}

std::string CertDer(X509* cert) {
  // Starting from null makes i2d_X509 allocate the buffer, which OPENSSL_free must release.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string CertPem(X509* cert) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

std::string PublicKeyDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string PublicKeyPem(EVP_PKEY* key) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  return bioText(bio.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  // A null cipher writes the private key unencrypted, so no passphrase is needed.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

}  // namespace evidence::testing

#include <openssl/ecdsa.h>

#include "platform/digest.h"
#include "platform/encoding.h"
#include "support/forge_pack.h"

namespace evidence::testing {

std::string SignDevice(EVP_PKEY* key, std::string_view body) {
  return forge::DeviceSignature(key, std::string(body));
}

}  // namespace evidence::testing
