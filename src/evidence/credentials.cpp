#include "evidence/credentials.h"

#include <openssl/x509v3.h>

#include "crypto/openssl.h"
#include "crypto/pem.h"
#include "pki/chain.h"
#include "platform/encoding.h"
#include "platform/quote.h"

namespace evidence {

namespace {

constexpr std::string_view kDeviceCAMember = "keys/device-ca.pem";

// True when the certificate's validity period covers the instant, both bounds
// included, judged to the nanosecond: a certificate that ends at 10:00:00Z is
// out of force at 10:00:00.000001Z. An unreadable validity time is outside.
// (The device CA's path to the roots is validated by pki::VerifyChain, which
// judges the same edges.)
bool inForce(X509* cert, platform::Instant at) {
  const std::optional<platform::Instant> from = crypto::InstantOf(X509_get0_notBefore(cert));
  const std::optional<platform::Instant> until = crypto::InstantOf(X509_get0_notAfter(cert));
  // Both bounds are whole seconds, so a fraction past not-after is outside.
  return from && until && *from <= at && at <= *until;
}

bool isECDSA(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC; }

// A DER SubjectPublicKeyInfo and nothing after it.
platform::Result<crypto::EvpPkeyPtr> parsePublicKey(const std::string& der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  crypto::EvpPkeyPtr key(d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der.size()), crypto::Library(), nullptr));
  crypto::ClearOpenSSLErrors();
  if (!key) return platform::Fail("x509: malformed or unsupported public key");
  if (p != start + der.size()) return platform::Fail("x509: trailing data after ASN.1 of public-key");
  return key;
}

// The CA may sign certificates: a version 3 certificate must be marked a CA
// in its basic constraints, and a key usage, where present, must allow
// certificate signing.
bool maySignCertificates(X509* ca) {
  const std::uint32_t flags = X509_get_extension_flags(ca);  // also caches the extensions
  if ((flags & EXFLAG_INVALID) != 0) return false;
  const bool hasConstraints = (flags & EXFLAG_BCONS) != 0;
  const bool isCA = (flags & EXFLAG_CA) != 0;
  if (X509_get_version(ca) == 2 && !hasConstraints) return false;
  if (hasConstraints && !isCA) return false;
  if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(ca) & KU_KEY_CERT_SIGN) == 0) return false;
  return true;
}

// The first device CA, in file order, that may sign certificates and whose
// key checks the certificate's signature.
X509* signedBy(X509* cert, const DeviceCASet& cas) {
  X509* signer = nullptr;
  for (const crypto::X509Ptr& ca : cas.certs) {
    if (!maySignCertificates(ca.get())) continue;
    EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
    if (caKey != nullptr && X509_verify(cert, caKey) == 1) {
      signer = ca.get();
      break;
    }
  }
  crypto::ClearOpenSSLErrors();
  return signer;
}

}  // namespace

std::vector<crypto::X509Ptr> deviceCAs(const PackReader& pack) {
  std::vector<crypto::X509Ptr> cas;
  platform::Result<std::string> text = pack.read(kDeviceCAMember);
  if (!text) return cas;
  for (const crypto::PemBlock& block : crypto::PemBlocks(*text)) {
    if (cas.size() == kMaxDeviceCAs) break;
    if (crypto::X509Ptr cert = crypto::ParseCertificateDer(block.bytes)) cas.push_back(std::move(cert));
  }
  crypto::ClearOpenSSLErrors();
  return cas;
}

platform::Result<CredentialTable> loadKeys(const PackReader& pack, const Manifest& manifest, const pki::Pool& roots) {
  auto cas = std::make_shared<DeviceCASet>();
  cas->certs = deviceCAs(pack);
  for (const crypto::X509Ptr& ca : cas->certs) cas->candidates.push_back(ca.get());
  cas->verdicts = std::make_unique<pki::ChainVerdicts>(cas->candidates, roots);
  // One issuer search per distinct certificate, by its DER bytes.
  std::map<std::string, std::shared_ptr<IssuerSearch>, std::less<>> searches;
  CredentialTable table;
  for (const Key& key : manifest.Keys) {
    platform::Result<std::string> text = pack.read(key.File);
    if (!text) return Fail(kUnknownCredential, "credential {}: {}", key.Ref, text.error().message());
    std::vector<crypto::PemBlock> blocks = crypto::PemBlocks(*text);
    if (blocks.empty()) return Fail(kUnknownCredential, "credential {}: {} holds no PEM block", key.Ref, key.File);
    const std::string& der = blocks.front().bytes;

    Credential c;
    c.roots = &roots;
    c.cas = cas;
    if (key.Kind == "key") {
      platform::Result<crypto::EvpPkeyPtr> pub = parsePublicKey(der);
      if (!pub) return Fail(kUnknownCredential, "credential {}: {}", key.Ref, pub.error().message());
      if ("spki:" + platform::Base64StdEncode(der) != key.Ref)
        return Fail(kUnknownCredential, "credential {}: the key in {} is another key", key.Ref, key.File);
      if (isECDSA(pub->get())) c.pub = std::move(*pub);
    } else if (key.Kind == "certificate") {
      crypto::X509Ptr cert = crypto::ParseCertificateDer(der);
      crypto::ClearOpenSSLErrors();
      if (!cert) return Fail(kUnknownCredential, "credential {}: x509: malformed certificate", key.Ref);
      EVP_PKEY* pub = X509_get0_pubkey(cert.get());
      crypto::ClearOpenSSLErrors();
      if (isECDSA(pub) && EVP_PKEY_up_ref(pub) == 1) c.pub.reset(pub);
      c.cert = std::move(cert);
      std::shared_ptr<IssuerSearch>& search = searches[der];
      if (!search) search = std::make_shared<IssuerSearch>();
      c.issuer = search;
    } else {
      return Fail(kUnknownCredential, "credential {}: unknown kind {}", key.Ref, platform::Quote(key.Kind));
    }
    if (!c.pub) return Fail(kUnknownCredential, "credential {} is not an ECDSA key", key.Ref);
    table.insert_or_assign(key.Ref, std::move(c));
  }
  return table;
}

platform::Status Credential::chains(platform::Instant at) const {
  if (!cert) return {};
  static const DeviceCASet kNoCAs;
  const DeviceCASet& all = cas ? *cas : kNoCAs;
  X509* signer = nullptr;
  if (issuer) {
    std::call_once(issuer->once, [&] { issuer->signer = signedBy(cert.get(), all); });
    signer = issuer->signer;
  } else {
    signer = signedBy(cert.get(), all);
  }
  if (signer == nullptr) return platform::Fail("no device CA in the pack signed it");
  if (!inForce(cert.get(), at))
    return platform::Failf("the certificate was not in force on {}",
                           platform::FormatUTC(platform::Instant{at.seconds, 0}));
  static const pki::Pool kNoRoots;
  // Batches of one certificate share the verdict of its CA's chain within a
  // stretch of time in which no certificate involved starts or ends.
  platform::Status chained = all.verdicts && roots == &all.verdicts->pool()
                                 ? all.verdicts->Verify(signer, at)
                                 : pki::VerifyChain(signer, all.candidates, roots ? *roots : kNoRoots, at);
  if (!chained) return platform::Failf("the device CA does not chain to the root: {}", chained.error().message());
  return {};
}

}  // namespace evidence
