// Small owners for OpenSSL handles, and the error queue turned into text.
//
//   X509Ptr cert(d2i_X509(nullptr, &p, len));
//   if (!cert) return Fail("certificate: " + TakeOpenSSLErrors());
#pragma once

#include <memory>
#include <string>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace platform {

template <auto Free>
struct OpenSSLDeleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLDeleter<X509_STORE_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter<EVP_MD_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter<EVP_PKEY_CTX_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSSLDeleter<CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO_free_all>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSSLDeleter<ASN1_OBJECT_free>>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSSLDeleter<X509_ALGOR_free>>;
using RsaPssParamsPtr = std::unique_ptr<RSA_PSS_PARAMS, OpenSSLDeleter<RSA_PSS_PARAMS_free>>;
using ExtendedKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, OpenSSLDeleter<EXTENDED_KEY_USAGE_free>>;

// Memory that OpenSSL allocated for the caller (the output of an i2d call).
struct OpenSSLFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using OpenSSLBytesPtr = std::unique_ptr<unsigned char, OpenSSLFree>;

// The DER that an i2d function writes for an object, or "" when it cannot
// be encoded (the error queue is left to the caller).
template <class T>
std::string DerOf(const T* object, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* raw = nullptr;
  const int n = object != nullptr ? i2d(object, &raw) : 0;
  const OpenSSLBytesPtr owned(raw);
  if (n <= 0) return {};
  return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

struct X509StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// Drains OpenSSL's error queue into one line ("" when it is empty), so that
// one check's leftovers never show in another's message.
std::string TakeOpenSSLErrors();

// Parses exactly one DER certificate; trailing bytes are refused.
X509Ptr ParseCertificateDer(const std::string& der);

}  // namespace platform
