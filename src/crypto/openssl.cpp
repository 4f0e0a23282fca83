#include "crypto/openssl.h"

#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

namespace crypto {

namespace {

// Empties the error queue and returns its codes, oldest first; throws
// std::bad_alloc when one of them is an allocation failure.
std::vector<unsigned long> drainErrors() {
  std::vector<unsigned long> codes;
  bool outOfMemory = false;
  while (unsigned long code = ERR_get_error()) {
    if (ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) outOfMemory = true;
    if (!outOfMemory) codes.push_back(code);
  }
  if (outOfMemory) throw std::bad_alloc();
  return codes;
}

std::string describe(const std::vector<unsigned long>& codes) {
  std::string out;
  for (unsigned long code : codes) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

struct LibraryContext {
  OSSL_LIB_CTX* ctx = nullptr;
  std::string failure;  // why it could not be made
};

const LibraryContext& libraryContext() {
  // Made once and never freed: fetched algorithms and parsed objects refer to it
  // until the process ends.
  static const LibraryContext lib = [] {
    LibraryContext l;
    // Whoever reaches OpenSSL first through us settles its one-time
    // configuration step as "no configuration" (StartOpenSSL does the same).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (ctx == nullptr || OSSL_PROVIDER_load(ctx, "default") == nullptr) {
      l.failure = describe(drainErrors());
      OSSL_LIB_CTX_free(ctx);
      return l;
    }
    l.ctx = ctx;
    return l;
  }();
  return lib;
}

}  // namespace

void StartOpenSSL() {
  // The one-time configuration step runs now, as "no configuration": a later
  // call that asks OpenSSL to read its configuration (libcurl's, say) finds
  // it done.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) ThrowLibraryFailure("start");
  static_cast<void>(Library());
}

OSSL_LIB_CTX* Library() {
  const LibraryContext& lib = libraryContext();
  if (lib.ctx == nullptr) throw LibraryFailure("OpenSSL cannot load its default provider: " + lib.failure);
  return lib.ctx;
}

const EVP_MD* FetchDigest(std::string_view name) {
  static std::mutex m;
  static std::map<std::string, EvpMdPtr, std::less<>> fetched;
  OSSL_LIB_CTX* ctx = Library();
  const std::lock_guard lock(m);
  if (auto it = fetched.find(name); it != fetched.end()) return it->second.get();
  const std::string key(name);
  EvpMdPtr md(EVP_MD_fetch(ctx, key.c_str(), nullptr));
  if (!md) ThrowLibraryFailure("provide the digest " + key);
  return fetched.emplace(key, std::move(md)).first->second.get();
}

void ThrowLibraryFailure(std::string_view what) {
  const std::string reasons = describe(drainErrors());
  std::string text = "OpenSSL cannot " + std::string(what);
  if (!reasons.empty()) text += ": " + reasons;
  throw LibraryFailure(text);
}

std::string TakeOpenSSLErrors() { return describe(drainErrors()); }

std::string TakeOpenSSLReason() {
  const std::vector<unsigned long> codes = drainErrors();
  if (codes.empty()) return "";
  const char* lib = ERR_lib_error_string(codes.front());
  const char* reason = ERR_reason_error_string(codes.front());
  return std::string(lib ? lib : "openssl") + ": " + (reason ? reason : "error");
}

void ClearOpenSSLErrors() { static_cast<void>(drainErrors()); }

std::optional<Instant> InstantOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ClearOpenSSLErrors();
    return std::nullopt;
  }
  const std::int64_t days = platform::DaysFromCivil({tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday});
  return Instant{days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec, 0};
}

X509Ptr ParseCertificateDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* fresh = X509_new_ex(Library(), nullptr);
  if (fresh == nullptr) ThrowLibraryFailure("make a certificate");
  // d2i frees the object it was given when the bytes do not parse.
  X509Ptr cert(d2i_X509(&fresh, &p, static_cast<long>(der.size())));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  if (cert) {
    // OpenSSL decodes a certificate's extensions on first use and keeps
    // them, writing under the certificate's lock but reading without it, so
    // two threads verifying against one shared root would race there. Here,
    // on the thread that parsed it, the cache is filled once and for all
    // (what a malformed extension means is still decided by the checks).
    X509_check_purpose(cert.get(), -1, 0);
    ClearOpenSSLErrors();
  }
  return cert;
}

}  // namespace crypto
