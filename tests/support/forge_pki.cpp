/*
 * Builds X.509 certificates, keys and revocation lists in memory through OpenSSL. MakeCert does
 * the central work: it takes or makes a key, fills in the fields, adds extensions and signs last,
 * because the signature covers what was set before it. Pki() applies it from the root downwards,
 * since a child needs its issuer's name, key identifier and private key. A failed check throws
 * with a short label, while At aborts. The serial counter is shared by the MakeCert calls of the
 * process.
 */
#include "support/forge_pki.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "crypto/openssl.h"

namespace forge {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("forge: ") + what);
}

// Atomic so that concurrent MakeCert calls draw distinct serials: the first certificate without a
// chosen serial gets 1000, the next 1001.
std::atomic<long> nextSerial{1000};

void setTime(ASN1_TIME* field, const platform::Instant& t) {
  check(ASN1_TIME_set(field, static_cast<time_t>(t.seconds)) != nullptr, "time");
}

// Parses `value` in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context
// carries both certificates because "hash" is computed from the subject's public key and "keyid"
// is read from the issuer's extensions. X509_add_ext stores a copy, so `ext` is still freed here.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  const crypto::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

}  // namespace

std::string Cert::der() const {
  platform::Result<std::string> der = crypto::DerOf(x509.get(), i2d_X509);
  check(der.has_value(), "der");
  return std::move(*der);
}

std::string Cert::pem() const { return CertPem(x509.get()); }

std::string CertPem(X509* cert) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "pem");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero and dies with
  // `bio`, so the text is copied out by length.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::shared_ptr<EVP_PKEY> NewKeyOf(const std::string& kind) {
  EVP_PKEY* key = nullptr;
  if (kind == "RSA") {
    key = EVP_RSA_gen(2048);
  } else if (kind == "ED25519" || kind == "ED448") {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, kind.c_str());
  } else {
    // Any other text is tried as a curve name, so an unknown kind yields null and ends in the
    // "key" exception.
    key = EVP_EC_gen(kind.c_str());
  }
  check(key != nullptr, "key");
  return std::shared_ptr<EVP_PKEY>(crypto::EvpPkeyPtr(key));
}

// Exports the key's numbers as parameters, merges in the restrictions and imports the result under
// the "RSA-PSS" type. The source key stays as it was.
std::shared_ptr<EVP_PKEY> AsPssKey(EVP_PKEY* rsa, const std::string& digest, int minSalt) {
  OSSL_PARAM* keyParams = nullptr;
  check(EVP_PKEY_todata(rsa, EVP_PKEY_KEYPAIR, &keyParams) == 1, "pss key export");
  std::unique_ptr<OSSL_PARAM, crypto::OpenSSLDeleter<OSSL_PARAM_free>> ownedKey(keyParams);
  std::unique_ptr<OSSL_PARAM_BLD, crypto::OpenSSLDeleter<OSSL_PARAM_BLD_free>> bld(OSSL_PARAM_BLD_new());
  // Without a digest nothing is pushed: the key comes out unrestricted and `minSalt` is ignored.
  if (!digest.empty()) {
    // The builder keeps only pointers to these strings, so `digest` must stay alive until
    // OSSL_PARAM_BLD_to_param copies them.
    check(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_RSA_DIGEST, digest.c_str(), 0) == 1 &&
              OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_RSA_MGF1_DIGEST, digest.c_str(), 0) == 1 &&
              OSSL_PARAM_BLD_push_int(bld.get(), OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, minSalt) == 1,
          "pss restrictions");
  }
  std::unique_ptr<OSSL_PARAM, crypto::OpenSSLDeleter<OSSL_PARAM_free>> restrictions(OSSL_PARAM_BLD_to_param(bld.get()));
  // The merged array is shallow and points at the data of both inputs. They are declared earlier
  // and so destroyed later, which keeps that data valid through the import.
  std::unique_ptr<OSSL_PARAM, crypto::OpenSSLDeleter<OSSL_PARAM_free>> all(
      OSSL_PARAM_merge(keyParams, restrictions.get()));
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr));
  EVP_PKEY* out = nullptr;
  check(ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_KEYPAIR, all.get()) == 1,
        "pss key import");
  return std::shared_ptr<EVP_PKEY>(crypto::EvpPkeyPtr(out));
}

Cert MakeCert(const CertSpec& spec, const Cert* issuer) {
  Cert c;
  c.key = spec.key ? spec.key : NewKey();
  c.x509 = std::shared_ptr<X509>(crypto::X509Ptr(X509_new()));
  X509* x = c.x509.get();
  // The version field counts from zero: 2 means v3, the version that may carry extensions.
  X509_set_version(x, 2);
  // The counter advances only when the spec leaves the serial at 0; a chosen serial may repeat an
  // earlier one.
  ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial != 0 ? spec.serial : nextSerial++);
  setTime(X509_getm_notBefore(x), spec.notBefore);
  setTime(X509_getm_notAfter(x), spec.notAfter);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velmo Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.commonName.c_str()),
                             -1, -1, 0);
  // Without an issuer the certificate stands in as its own. The issuer name is copied from the
  // subject, so the subject entries must be complete by now.
  X509* issuerCert = issuer ? issuer->get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  // Must come before the extensions, because the subject key identifier below is a hash of this
  // key.
  X509_set_pubkey(x, c.key.get());
  if (spec.basicConstraints)
    addExt(x, issuerCert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // An empty string counts as a present value, so value_or keeps it and the extension is skipped;
  // only an absent value falls back to the choice by `ca`.
  const std::string keyUsage =
      spec.keyUsage.value_or(spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (!keyUsage.empty()) addExt(x, issuerCert, NID_key_usage, keyUsage.c_str());
  addExt(x, issuerCert, NID_subject_key_identifier, "hash");
  // "keyid:always" fails if the issuer has no subject key identifier; certificates from MakeCert
  // have one through the line above.
  if (issuer && spec.authorityKeyId) addExt(x, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (!spec.usages.empty()) {
    std::string list;
    for (const std::string& u : spec.usages) list += (list.empty() ? "" : ",") + u;
    addExt(x, issuerCert, NID_ext_key_usage, list.c_str());
  }
  EVP_PKEY* signKey = issuer ? issuer->key.get() : c.key.get();
  // Nothing in the certificate may change after this, or the signature no longer matches.
  // X509_sign returns the signature's size, hence the test for more than 0.
  check(X509_sign(x, signKey, EVP_sha256()) > 0, "sign");
  return c;
}

std::string MakeCrl(const Cert& issuer, const platform::Instant& at) {
  const crypto::X509CrlPtr crl(X509_CRL_new());
  const crypto::Asn1TimePtr last(ASN1_TIME_new());
  const crypto::Asn1TimePtr next(ASN1_TIME_new());
  check(crl && last && next, "crl");
  // Also counted from zero: 1 means a v2 list.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get()));
  setTime(last.get(), at);
  // The next update falls 30 days after `at`, or 2,592,000 seconds.
  setTime(next.get(), at.PlusSeconds(86400 * 30));
  X509_CRL_set1_lastUpdate(crl.get(), last.get());
  X509_CRL_set1_nextUpdate(crl.get(), next.get());
  check(X509_CRL_sign(crl.get(), issuer.key.get(), EVP_sha256()) > 0, "crl sign");
  return crypto::DerOf(crl.get(), i2d_X509_CRL).value();
}

platform::Instant At(const char* rfc3339) {
  auto t = platform::ParseRFC3339(rfc3339);
  if (!t) std::abort();
  return *t;
}

const TestPki& Pki() {
  // A function-local static is initialised once, with concurrent first callers waiting, so all
  // tests in a process see the same keys and certificates.
  static const TestPki pki = [] {
    TestPki p;
    const auto t2020 = At("2020-01-01T00:00:00Z"), t2040 = At("2040-01-01T00:00:00Z");
    const auto t2024 = At("2024-01-01T00:00:00Z"), t2030 = At("2030-01-01T00:00:00Z");
    p.root = MakeCert({.commonName = "Velmo Test Root", .ca = true, .notBefore = t2020, .notAfter = t2040}, nullptr);
    p.intermediate =
        MakeCert({.commonName = "Velmo Test Intermediate", .ca = true, .notBefore = t2020, .notAfter = t2040}, &p.root);
    // Reads p.intermediate when called, so it may only be used once that certificate has been
    // assigned.
    auto leaf = [&](const char* cn, std::vector<std::string> usages, platform::Instant from, platform::Instant to) {
      return MakeCert({.commonName = cn, .usages = std::move(usages), .notBefore = from, .notAfter = to},
                      &p.intermediate);
    };
    p.approval = leaf("Approval Signer", {kApprovalUsage}, t2024, t2030);
    p.approval2 = leaf("Second Approval Signer", {kApprovalUsage}, t2024, t2030);
    p.status = leaf("Status Signer", {kStatusUsage}, t2024, t2030);
    p.both = leaf("Approval and Status Signer", {kStatusUsage, kApprovalUsage}, t2024, t2030);
    p.outer = leaf("Authority Signer", {kServerAuthUsage}, t2024, t2030);
    p.noUsage = leaf("Plain Signer", {}, t2024, t2030);
    // The issuing certificates cover 2020 to 2040, so the leaf's own dates decide its validity.
    // This one overlaps the ordinary leaves from 2024-01-01 to 2024-06-01; a test of expiry needs
    // a later instant.
    p.approvalExpired =
        leaf("Expired Approval Signer", {kApprovalUsage}, At("2022-01-01T00:00:00Z"), At("2024-06-01T00:00:00Z"));
    p.approvalFuture =
        leaf("Future Approval Signer", {kApprovalUsage}, At("2031-01-01T00:00:00Z"), At("2035-01-01T00:00:00Z"));
    p.statusExpired =
        leaf("Expired Status Signer", {kStatusUsage}, At("2022-01-01T00:00:00Z"), At("2024-06-01T00:00:00Z"));
    p.otherRoot =
        MakeCert({.commonName = "Unrelated Root", .ca = true, .notBefore = t2020, .notAfter = t2040}, nullptr);
    return p;
  }();
  return pki;
}

pki::Pool PoolOf(std::initializer_list<Cert> certs) {
  std::vector<crypto::X509Ptr> out;
  for (const Cert& c : certs) {
    // Each X509Ptr releases one reference when destroyed. Without this extra one, the pool and the
    // Cert would both free the same certificate.
    X509_up_ref(c.get());
    out.emplace_back(c.get());
  }
  return pki::Pool(std::move(out));
}

}  // namespace forge
