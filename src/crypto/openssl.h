// OpenSSL as the rest of the tree uses it: one owner per handle type (so no
// code outside this folder frees an OpenSSL object by hand), DER encoding into
// bytes, ASN.1 times as instants, and the one way to empty the error queue.
//
//   X509Ptr cert(d2i_X509(nullptr, &p, len));
//   if (!cert) return Fail("certificate: " + TakeOpenSSLErrors());
//   Result<std::string> der = DerOf(cert.get(), i2d_X509);
//   std::optional<Instant> from = InstantOf(X509_get0_notBefore(cert.get()));
//   ClearOpenSSLErrors();                                // a refusal that is an answer, not an error
//
// Every algorithm comes from the program's own library context (`Library()`):
// the default provider loaded by name, no configuration file, so what the host
// configures for OpenSSL never changes a verdict. Create objects that fetch
// with their _ex form and `Library()`:
//
//   const EVP_MD* md = FetchDigest("SHA256");            // throws LibraryFailure
//   X509Ptr cert(X509_new_ex(Library(), nullptr));
//
// A failure of the library itself (an allocation, an algorithm it will not
// give) is not an answer about the input: it is thrown, as std::bad_alloc or
// LibraryFailure, and the front end ends the run with status 70.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/types.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/error.h"
#include "platform/time.h"

namespace crypto {

using platform::Fail;
using platform::Instant;
using platform::Result;

template <auto Free>
struct OpenSSLDeleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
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
using EvpMdPtr = std::unique_ptr<EVP_MD, OpenSSLDeleter<EVP_MD_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpenSSLDeleter<ECDSA_SIG_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, OpenSSLDeleter<ASN1_TIME_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSSLDeleter<ASN1_INTEGER_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSSLDeleter<X509_CRL_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSSLDeleter<X509_EXTENSION_free>>;

// Memory that OpenSSL allocated for the caller (the output of an i2d call).
struct OpenSSLFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using OpenSSLBytesPtr = std::unique_ptr<unsigned char, OpenSSLFree>;

// A stack that owns its certificates.
struct X509StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// A stack that lends certificates owned elsewhere: freeing it leaves them.
struct X509BorrowedStackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using X509BorrowedStackPtr = std::unique_ptr<STACK_OF(X509), X509BorrowedStackDeleter>;

// OpenSSL could not do an operation that says nothing about the input: an
// algorithm the program's context will not give, a context it cannot make.
// what() names the operation and OpenSSL's reasons.
class LibraryFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts OpenSSL without reading any configuration file (the system's
// openssl.cnf, OPENSSL_CONF) and makes the program's library context. Call
// it first thing in main, before anything else touches OpenSSL.
void StartOpenSSL();

// The program's library context: the default provider alone, loaded by name,
// with no configuration and no default properties. Made on first use; throws
// LibraryFailure when it cannot be made.
OSSL_LIB_CTX* Library();

// A digest fetched once from Library() and kept for the life of the process
// ("SHA256", "RIPEMD160"). Throws LibraryFailure (or std::bad_alloc) when the
// context will not give it.
const EVP_MD* FetchDigest(std::string_view name);

// Ends an operation that the library failed: throws std::bad_alloc when the
// error queue shows an allocation failure, otherwise LibraryFailure with
// "OpenSSL cannot WHAT" and the queued reasons. The queue is drained.
[[noreturn]] void ThrowLibraryFailure(std::string_view what);

// Drains OpenSSL's error queue into one line ("" when it is empty), so that
// one check's leftovers never show in another's message. Like the two below,
// it throws std::bad_alloc instead when the queue shows an allocation failure:
// running out of memory is never an answer about the input.
[[nodiscard]] std::string TakeOpenSSLErrors();

// The first queued reason as "library: reason" ("" when the queue is empty);
// the whole queue is drained.
[[nodiscard]] std::string TakeOpenSSLReason();

// Empties the error queue where a failure is already an answer (a refused
// signature, a certificate that does not parse), so that nothing is left for
// the next check's message.
void ClearOpenSSLErrors();

// The DER that an i2d function writes for an object. When it cannot be
// encoded (or there is no object) the error is the drained queue's text,
// often "".
template <class T>
Result<std::string> DerOf(const T* object, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* raw = nullptr;
  const int n = object != nullptr ? i2d(object, &raw) : 0;
  const OpenSSLBytesPtr owned(raw);
  if (n <= 0) return Fail(TakeOpenSSLErrors());
  return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

// An ASN.1 UTCTime or GeneralizedTime as a whole-second instant, or nullopt
// when it is absent or malformed (the error queue is then emptied).
std::optional<Instant> InstantOf(const ASN1_TIME* t);

// Parses exactly one DER certificate, in Library(); trailing bytes are refused.
X509Ptr ParseCertificateDer(const std::string& der);

}  // namespace crypto
