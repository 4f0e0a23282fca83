#include "envelope/signature_algorithm.h"

#include <climits>
#include <cstdint>

#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <fmt/core.h>

#include "crypto/openssl.h"

namespace envelope {

namespace {

// id-shake256-len: SHAKE256 whose output length in bits is the parameter.
// OpenSSL has no name for it.
constexpr std::string_view kOidShake256Len = "2.16.840.1.101.3.4.2.18";
// Above this many output bits a SHAKE256 digest is refused as absurd.
constexpr std::int64_t kMaxShakeBits = 8192;

enum class Family { kUnknown, kPkcs1, kPss, kEcdsa, kEd25519, kEd448 };

Family familyOf(int nid) {
  switch (nid) {
    case NID_rsaEncryption:
    case NID_sha1WithRSAEncryption:
    case NID_sha224WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_sha512_224WithRSAEncryption:
    case NID_sha512_256WithRSAEncryption:
    case NID_RSA_SHA3_224:
    case NID_RSA_SHA3_256:
    case NID_RSA_SHA3_384:
    case NID_RSA_SHA3_512:
      return Family::kPkcs1;
    case NID_rsassaPss:
      return Family::kPss;
    case NID_X9_62_id_ecPublicKey:
    case NID_ecdsa_with_SHA1:
    case NID_ecdsa_with_SHA224:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
    case NID_ecdsa_with_SHA3_224:
    case NID_ecdsa_with_SHA3_256:
    case NID_ecdsa_with_SHA3_384:
    case NID_ecdsa_with_SHA3_512:
      return Family::kEcdsa;
    case NID_ED25519:
      return Family::kEd25519;
    case NID_ED448:
      return Family::kEd448;
    default:
      return Family::kUnknown;
  }
}

// An identifier by its OpenSSL long name ("ecdsa-with-SHA256", "ED25519";
// RSASSA-PSS as the standards write it), or dotted when OpenSSL does not know it.
std::string nameOf(const ASN1_OBJECT* oid, bool dotted = false) {
  if (oid == nullptr) return "(none)";
  if (!dotted && OBJ_obj2nid(oid) == NID_rsassaPss) return "RSASSA-PSS";
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, oid, dotted ? 1 : 0);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "(unreadable)";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string nameOf(const EVP_MD* md) {
  const char* name = md != nullptr ? OBJ_nid2ln(EVP_MD_get_type(md)) : nullptr;
  return name != nullptr ? name : "(unknown)";
}

// The digests a signer may name: those OpenSSL's default provider computes
// (the legacy ones, MD4, MDC-2 and Whirlpool, it does not). Each is fetched
// from the program's own context by this name; since the default provider
// always has them, a failure to fetch one is the library's, not the signer's.
const char* providedDigest(int nid) {
  switch (nid) {
    case NID_md5:
      return "MD5";
    case NID_sha1:
      return "SHA1";
    case NID_sha224:
      return "SHA224";
    case NID_sha256:
      return "SHA256";
    case NID_sha384:
      return "SHA384";
    case NID_sha512:
      return "SHA512";
    case NID_sha512_224:
      return "SHA512-224";
    case NID_sha512_256:
      return "SHA512-256";
    case NID_sha3_224:
      return "SHA3-224";
    case NID_sha3_256:
      return "SHA3-256";
    case NID_sha3_384:
      return "SHA3-384";
    case NID_sha3_512:
      return "SHA3-512";
    case NID_shake128:
      return "SHAKE128";
    case NID_shake256:
      return "SHAKE256";
    case NID_sm3:
      return "SM3";
    case NID_blake2b512:
      return "BLAKE2B-512";
    case NID_blake2s256:
      return "BLAKE2S-256";
    case NID_ripemd160:
      return "RIPEMD160";
    default:
      return nullptr;
  }
}

bool sameHash(const EVP_MD* a, const EVP_MD* b) { return EVP_MD_get_type(a) == EVP_MD_get_type(b); }

// An AlgorithmIdentifier's parameters when they are of that ASN.1 type.
const ASN1_STRING* paramOfType(const X509_ALGOR* alg, int type) {
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  return ptype == type ? static_cast<const ASN1_STRING*>(pval) : nullptr;
}

bool hasParameters(const X509_ALGOR* alg) {
  int ptype = V_ASN1_UNDEF;
  X509_ALGOR_get0(nullptr, &ptype, nullptr, alg);
  return ptype != V_ASN1_UNDEF;
}

const EVP_MD* hashOf(const X509_ALGOR* alg) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  const EVP_MD* md = oid != nullptr ? EVP_get_digestbyobj(oid) : nullptr;
  crypto::ClearOpenSSLErrors();
  return md;
}

// RSASSA-PSS-params, every absent field at its RFC 4055 default (SHA-1,
// MGF1 with SHA-1, 20 octets of salt, trailer field 1).
struct PssParams {
  const EVP_MD* hash = nullptr;
  const EVP_MD* mgf1 = nullptr;
  int saltLength = 20;
};

// The parameters of an RSASSA-PSS AlgorithmIdentifier; the error names what
// is wrong with them.
platform::Result<PssParams> readPssParams(const X509_ALGOR* alg) {
  const ASN1_STRING* seq = paramOfType(alg, V_ASN1_SEQUENCE);
  if (seq == nullptr) return platform::Fail(hasParameters(alg) ? "not a SEQUENCE" : "absent");
  const unsigned char* start = ASN1_STRING_get0_data(seq);
  const unsigned char* p = start;
  const long length = ASN1_STRING_length(seq);
  crypto::RsaPssParamsPtr params(d2i_RSA_PSS_PARAMS(nullptr, &p, length));
  crypto::ClearOpenSSLErrors();
  if (!params || p != start + length) return platform::Fail("malformed");

  PssParams out{.hash = EVP_sha1(), .mgf1 = EVP_sha1()};
  if (params->hashAlgorithm != nullptr) {
    out.hash = hashOf(params->hashAlgorithm);
    if (out.hash == nullptr)
      return platform::Failf("unsupported hash {}", nameOf(params->hashAlgorithm->algorithm, true));
  }
  if (params->maskGenAlgorithm != nullptr) {
    const X509_ALGOR* mgf = params->maskGenAlgorithm;
    if (OBJ_obj2nid(mgf->algorithm) != NID_mgf1)
      return platform::Failf("the mask generation function {} is not MGF1", nameOf(mgf->algorithm, true));
    const ASN1_STRING* hashSeq = paramOfType(mgf, V_ASN1_SEQUENCE);
    if (hashSeq == nullptr) return platform::Fail("MGF1 without a hash");
    const unsigned char* h = ASN1_STRING_get0_data(hashSeq);
    const crypto::X509AlgorPtr hashAlg(d2i_X509_ALGOR(nullptr, &h, ASN1_STRING_length(hashSeq)));
    crypto::ClearOpenSSLErrors();
    if (!hashAlg) return platform::Fail("malformed");
    out.mgf1 = hashOf(hashAlg.get());
    if (out.mgf1 == nullptr) return platform::Failf("unsupported MGF1 hash {}", nameOf(hashAlg->algorithm, true));
  }
  if (params->saltLength != nullptr) {
    std::int64_t salt = -1;
    if (ASN1_INTEGER_get_int64(&salt, params->saltLength) != 1 || salt < 0 || salt > INT_MAX) {
      crypto::ClearOpenSSLErrors();
      return platform::Fail("the salt length is not a length");
    }
    out.saltLength = static_cast<int>(salt);
  }
  if (params->trailerField != nullptr) {
    std::int64_t trailer = 0;
    if (ASN1_INTEGER_get_int64(&trailer, params->trailerField) != 1 || trailer != 1) {
      crypto::ClearOpenSSLErrors();
      return platform::Fail("the trailer field is not 1");
    }
  }
  return out;
}

// An RSASSA-PSS key may restrict its signatures in its SubjectPublicKeyInfo:
// the hash and MGF1 hash it names, salts at least as long as it names.
platform::Status checkPssRestrictions(X509* cert, const PssParams& sig) {
  X509_ALGOR* keyAlg = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &keyAlg, X509_get_X509_PUBKEY(cert)) != 1 || keyAlg == nullptr)
    return platform::Fail("cms: the signer's certificate has an unreadable public key");
  if (!hasParameters(keyAlg)) return platform::Ok();  // an unrestricted key
  auto key = readPssParams(keyAlg);
  if (!key)
    return platform::Failf("cms: the signer's RSASSA-PSS key has unusable restrictions: {}", key.error().message());
  if (!sameHash(sig.hash, key->hash) || !sameHash(sig.mgf1, key->mgf1) || sig.saltLength < key->saltLength)
    return platform::Failf(
        "cms: the RSASSA-PSS parameters (hash {}, MGF1 {}, salt {}) break the key's restrictions (hash {}, MGF1 {}, "
        "salt at least {})",
        nameOf(sig.hash), nameOf(sig.mgf1), sig.saltLength, nameOf(key->hash), nameOf(key->mgf1), key->saltLength);
  return platform::Ok();
}

platform::Result<SignatureScheme> pssScheme(const X509_ALGOR* sigAlg, const SignerDigest& digest, X509* cert,
                                            EVP_PKEY* key) {
  auto params = readPssParams(sigAlg);
  if (!params) return platform::Failf("cms: unreadable RSASSA-PSS parameters: {}", params.error().message());
  // The signed hash is the one that made the message digest attribute.
  if (!sameHash(params->hash, digest.md))
    return platform::Failf("cms: the RSASSA-PSS hash {} is not the digest algorithm {}", nameOf(params->hash),
                           nameOf(digest.md));
  if (EVP_PKEY_is_a(key, "RSA-PSS")) VV_RETURN_IF_ERROR(checkPssRestrictions(cert, *params));
  return SignatureScheme{.kind = SignatureScheme::Kind::kPss,
                         .key = key,
                         .md = params->hash,
                         .mgf1 = params->mgf1,
                         .saltLength = params->saltLength};
}

// The digest that RFC 8419 pairs with an EdDSA curve: SHA-512 for Ed25519,
// SHAKE256 with 512 bits of output for Ed448.
bool eddsaDigestFits(Family family, const SignerDigest& digest) {
  const int want = family == Family::kEd25519 ? NID_sha512 : NID_shake256;
  return EVP_MD_get_type(digest.md) == want && digest.size == 64;
}

}  // namespace

platform::Result<std::string> SignerDigest::Of(std::string_view data) const {
  // The digest was fetched when the signer's algorithm was read: computing
  // it over bytes in memory can only fail in the library.
  crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::string out(size, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1;
  if ((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
    ok = ok && EVP_DigestFinalXOF(ctx.get(), buf, size) == 1;
  } else {
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), buf, &n) == 1 && n == size;
  }
  if (!ok) crypto::ThrowLibraryFailure("compute the digest " + nameOf(md));
  return out;
}

platform::Result<SignerDigest> signerDigest(const X509_ALGOR* alg) {
  const ASN1_OBJECT* oid = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  if (oid != nullptr && nameOf(oid, true) == kOidShake256Len) {
    std::int64_t bits = 0;
    const ASN1_STRING* len = paramOfType(alg, V_ASN1_INTEGER);
    if (len == nullptr || ASN1_INTEGER_get_int64(&bits, len) != 1 || bits <= 0 || bits % 8 != 0 ||
        bits > kMaxShakeBits) {
      crypto::ClearOpenSSLErrors();
      return platform::Fail("cms: unsupported digest algorithm");
    }
    return SignerDigest{.md = crypto::FetchDigest("SHAKE256"), .size = static_cast<std::size_t>(bits / 8)};
  }
  const EVP_MD* known = oid != nullptr ? EVP_get_digestbyobj(oid) : nullptr;
  crypto::ClearOpenSSLErrors();
  const char* name = known != nullptr ? providedDigest(EVP_MD_get_type(known)) : nullptr;
  if (name == nullptr) return platform::Fail("cms: unsupported digest algorithm");
  const EVP_MD* md = crypto::FetchDigest(name);
  switch (EVP_MD_get_type(md)) {
    case NID_shake128:
      return SignerDigest{.md = md, .size = 32};
    case NID_shake256:
      return SignerDigest{.md = md, .size = 64};
    default:
      return SignerDigest{.md = md, .size = static_cast<std::size_t>(EVP_MD_get_size(md))};
  }
}

platform::Result<SignatureScheme> signatureScheme(const X509_ALGOR* sigAlg, const SignerDigest& digest, X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) {
    crypto::ClearOpenSSLErrors();
    return platform::Fail("cms: the signer's certificate has an unreadable public key");
  }
  const ASN1_OBJECT* oid = nullptr;
  if (sigAlg != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, sigAlg);
  const Family family = familyOf(oid != nullptr ? OBJ_obj2nid(oid) : NID_undef);
  if (family == Family::kUnknown) return platform::Failf("cms: unsupported signature algorithm {}", nameOf(oid, true));

  const char* keyType = EVP_PKEY_get0_type_name(key);
  const bool fits = (family == Family::kPkcs1 && EVP_PKEY_is_a(key, "RSA")) ||
                    (family == Family::kPss && (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"))) ||
                    (family == Family::kEcdsa && EVP_PKEY_is_a(key, "EC")) ||
                    (family == Family::kEd25519 && EVP_PKEY_is_a(key, "ED25519")) ||
                    (family == Family::kEd448 && EVP_PKEY_is_a(key, "ED448"));
  if (!fits)
    return platform::Failf("cms: the signature algorithm {} does not fit the signer's {} key", nameOf(oid),
                           keyType != nullptr ? keyType : "unknown");

  switch (family) {
    case Family::kPkcs1:
      return SignatureScheme{.kind = SignatureScheme::Kind::kPkcs1, .key = key, .md = digest.md};
    case Family::kEcdsa:
      return SignatureScheme{.kind = SignatureScheme::Kind::kEcdsa, .key = key, .md = digest.md};
    case Family::kPss:
      return pssScheme(sigAlg, digest, cert, key);
    case Family::kEd25519:
    case Family::kEd448:
      if (hasParameters(sigAlg))
        return platform::Failf("cms: the signature algorithm {} carries parameters", nameOf(oid));
      if (!eddsaDigestFits(family, digest))
        return platform::Failf("cms: an {} signer must use the digest algorithm {}", nameOf(oid),
                               family == Family::kEd25519 ? "sha512" : "shake256 with 512-bit output");
      return SignatureScheme{.kind = SignatureScheme::Kind::kEdDsa, .key = key};
    case Family::kUnknown:
      break;
  }
  return platform::Failf("cms: unsupported signature algorithm {}", nameOf(oid, true));
}

bool SignatureScheme::Verify(std::string_view signature, std::string_view data) const {
  // Setting up is the library's part: the scheme, its parameters and the key
  // were all accepted before, so a failure here says nothing about the
  // signature. Only the verification itself answers.
  crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // belongs to ctx
  const char* mdName = md != nullptr ? EVP_MD_get0_name(md) : nullptr;
  bool ready = ctx && EVP_DigestVerifyInit_ex(ctx.get(), &pctx, mdName, crypto::Library(), nullptr, key, nullptr) == 1;
  if (ready && kind == Kind::kPkcs1) ready = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
  if (ready && kind == Kind::kPss)
    ready = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, EVP_MD_get0_name(mgf1), nullptr) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLength) == 1;
  if (!ready) crypto::ThrowLibraryFailure("set up a signature check");
  const bool ok =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  crypto::ClearOpenSSLErrors();  // a refusal is an answer; running out of memory throws
  return ok;
}

}  // namespace envelope
