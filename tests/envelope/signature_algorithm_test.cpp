// The signature algorithms a signer may state, made the way real signers make
// them (OpenSSL's own CMS signing; the forge for EdDSA, which OpenSSL 3.0
// cannot sign in CMS), each with and without signed attributes: as signed,
// with the signature tampered with, and relabelled with a signatureAlgorithm
// that does not describe the signature.
#include <functional>

#include <gtest/gtest.h>

#include "envelope/signed_data.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace {

using forge::asn1::Element;
using forge::asn1::Int;
using forge::asn1::Null;
using forge::asn1::Oid;
using forge::asn1::Seq;

// The octets that each signer below signs. The checks in this file cover only the signature, so
// nothing reads this text as JSON.
const std::string kContent = R"({"v":1,"env":"prod","version":3})";
// Expected when the stated algorithm fits the key and its parameters can be read, but the
// signature value is wrong. Labels that fail earlier get a message of their own, so a row shows
// which check refused it.
const std::string kBadSignature = "cms: the signature does not verify";

// A signer certificate under the test intermediate holding this key.
forge::Cert leaf(std::shared_ptr<EVP_PKEY> key, long serial = 0) {
  // The validity spans 2024 to 2030 and the issuer is the shared intermediate. A caller passes a
  // serial only when two certificates must share one, as the restricted pair below does.
  return forge::MakeCert({.commonName = "Algorithm Signer",
                          .usages = {forge::kStatusUsage},
                          .notBefore = forge::At("2024-01-01T00:00:00Z"),
                          .notAfter = forge::At("2030-01-01T00:00:00Z"),
                          .serial = serial,
                          .key = std::move(key)},
                         &forge::Pki().intermediate);
}

// The signer certificates, made once (RSA key generation is slow).
struct Signers {
  // pssRestricted and pssRestrictedTwin hold the same key pair. The twin does the signing and the
  // restricted one is what the file carries, which gives a signature that is mathematically right
  // but breaks the key's restrictions.
  forge::Cert rsa, pss, pssRestricted, pssRestrictedTwin, p256, p384, p521, secp256k1, brainpool, ed25519, ed448;
};
const Signers& signers() {
  // A function-local static is built on the first call and then kept, so callers may hold the
  // returned reference for the rest of the run.
  static const Signers s = [] {
    Signers out;
    out.rsa = leaf(forge::NewKeyOf("RSA"));
    out.pss = leaf(forge::AsPssKey(forge::NewKeyOf("RSA").get()));
    // One key pair twice under one issuer and serial: as an RSASSA-PSS key
    // restricted to SHA-256 and salts of 32 octets or more, and as a plain
    // RSA key, which OpenSSL lets sign outside those restrictions.
    const auto rsa = forge::NewKeyOf("RSA");
    // Both certificates need the same serial, here 424242. A signer named by issuer and serial
    // then resolves to whichever of the two the file carries.
    out.pssRestricted = leaf(forge::AsPssKey(rsa.get(), "SHA256", 32), 424242);
    out.pssRestrictedTwin = leaf(rsa, 424242);
    out.p256 = leaf(forge::NewKeyOf("P-256"));
    out.p384 = leaf(forge::NewKeyOf("P-384"));
    out.p521 = leaf(forge::NewKeyOf("P-521"));
    out.secp256k1 = leaf(forge::NewKeyOf("secp256k1"));
    out.brainpool = leaf(forge::NewKeyOf("brainpoolP384r1"));
    out.ed25519 = leaf(forge::NewKeyOf("ED25519"));
    out.ed448 = leaf(forge::NewKeyOf("ED448"));
    return out;
  }();
  return s;
}

// AlgorithmIdentifiers for relabelling.
std::string alg(const char* oid, const std::string& params = "") { return Seq(Oid(oid) + params); }
// Adds the explicit NULL parameter. It also serves the RSA signature identifiers, such as
// rsaEncryption, not just hashes.
std::string hashAlg(const char* oid) { return alg(oid, Null()); }
// RSASSA-PSS-params with a hash, MGF1 over the same hash and a salt length.
std::string pssAlg(const char* hashOid, long salt) {
  // Tags 0xa0, 0xa1 and 0xa2 wrap the hash, the mask generation function and the salt length. The
  // trailer field, 0xa3, is left out and so stands at its default of 1; one row below writes a 2
  // there to have it refused.
  return alg(forge::kOidRsassaPss,
             Seq(Element(0xa0, hashAlg(hashOid)) + Element(0xa1, alg(forge::kOidMgf1, hashAlg(hashOid))) +
                 Element(0xa2, Int(salt))));
}
const char* kOidSha512WithRsa = "1.2.840.113549.1.1.13";
const char* kOidEcPublicKey = "1.2.840.10045.2.1";

// The signer options come in by value, so setting signedAttrs changes only this copy. When
// `carried` is given, that certificate goes into the file in place of the one that signed, and the
// check then uses the carried certificate's key and restrictions.
std::string byOpenSSL(forge::OpenSSLSigner s, bool attrs, const forge::Cert* carried = nullptr) {
  s.signedAttrs = attrs;
  return forge::SignWithOpenSSL(kContent, s, {forge::Pki().intermediate, carried ? *carried : s.cert});
}

// Builds the same layout as byOpenSSL, with the intermediate first and the signer second, so rows
// from either maker can be compared.
std::string byForge(const forge::Cert& cert, bool attrs) {
  forge::SignedDataSpec spec;
  spec.content = kContent;
  spec.certs = {forge::Pki().intermediate, cert};
  spec.signers = {forge::Signer{.cert = cert, .signedAttrs = attrs}};
  return forge::SignedData(spec);
}

// The signer check's verdict: "" when the signature verifies, else its message.
std::string verdict(const std::string& file) {
  // Parsing and checking are separate steps. A parse failure gets the prefix "unreadable: ", so a
  // broken relabelling cannot pass for an expected refusal from the signature check. Index 0 is
  // enough because these files have one signer.
  auto sd = envelope::parseSignedData(file);
  if (!sd) return "unreadable: " + sd.error().message();
  auto ok = envelope::checkSignature(*sd, 0);
  return ok ? "" : ok.error().message();
}

// One signer and what is expected of it in three states: as made, tampered with and relabelled.
// The same expectations hold with and without signed attributes.
struct Row {
  std::string name;
  // Called once for each value of attrs, so every call makes a new signature.
  std::function<std::string(bool attrs)> make;
  // Empty means that the signature verifies.
  std::string good;         // the verdict on the file as made
  // Empty skips the relabelling step, and `mislabelled` is then not used.
  std::string label;        // a signatureAlgorithm that does not describe the signature
  std::string mislabelled;  // the verdict on the relabelled file
};

TEST(SignatureAlgorithms, EachAsTheSignerStatesIt) {
  const Signers& k = signers();
  // The lambdas capture k by reference, which is sound because signers() returns a static object.
  // The expected messages also fix the order of the checks: an algorithm that does not fit the key
  // is reported as such, not as a signature that fails to verify.
  const std::vector<Row> rows = {
      {"RSA PKCS#1 v1.5, SHA-256 (rsaEncryption)", [&](bool a) { return byOpenSSL({.cert = k.rsa}, a); }, "",
       alg(forge::kOidEcdsaSha256), "cms: the signature algorithm ecdsa-with-SHA256 does not fit the signer's RSA key"},
      {"RSA PKCS#1 v1.5, SHA-512 (sha512WithRSAEncryption)",
       [&](bool a) {
         // The new label still describes the signature, so the file must verify. This works
         // because the signatureAlgorithm field is not itself covered by the signature and can be
         // replaced without signing again.
         return forge::Relabel(byOpenSSL({.cert = k.rsa, .digest = "SHA512"}, a), hashAlg(kOidSha512WithRsa));
       },
       "", pssAlg("2.16.840.1.101.3.4.2.3", 64), kBadSignature},
      {"RSASSA-PSS on an RSA key, SHA-256, salt 32",
       [&](bool a) { return byOpenSSL({.cert = k.rsa, .pssSalt = 32}, a); }, "", hashAlg(forge::kOidRsaEncryption),
       kBadSignature},
      {"RSASSA-PSS on an RSA key, SHA-512, salt 64",
       [&](bool a) { return byOpenSSL({.cert = k.rsa, .digest = "SHA512", .pssSalt = 64}, a); }, "",
       pssAlg(forge::kOidSha256, 64), "cms: the RSASSA-PSS hash sha256 is not the digest algorithm sha512"},
      {"RSASSA-PSS with every parameter at its default (SHA-1, salt 20)",
       [&](bool a) { return byOpenSSL({.cert = k.rsa, .digest = "SHA1", .pssSalt = 20}, a); }, "",
       alg(forge::kOidRsassaPss, Seq(Element(0xa3, Int(2)))),
       "cms: unreadable RSASSA-PSS parameters: the trailer field is not 1"},
      {"RSASSA-PSS, SHA-256 with MGF1 over SHA-1",
       [&](bool a) { return byOpenSSL({.cert = k.rsa, .pssSalt = 32, .mgf1 = "SHA1"}, a); }, "",
       alg(forge::kOidRsassaPss, Null()), "cms: unreadable RSASSA-PSS parameters: not a SEQUENCE"},
      {"RSASSA-PSS key without restrictions", [&](bool a) { return byOpenSSL({.cert = k.pss, .pssSalt = 32}, a); }, "",
       hashAlg(forge::kOidRsaEncryption),
       "cms: the signature algorithm rsaEncryption does not fit the signer's RSA-PSS key"},
      {"RSASSA-PSS key restricted to SHA-256 and salts of 32 or more, salt 32",
       [&](bool a) { return byOpenSSL({.cert = k.pssRestricted, .pssSalt = 32}, a); }, "",
       pssAlg(forge::kOidSha256, 20),
       "cms: the RSASSA-PSS parameters (hash sha256, MGF1 sha256, salt 20) break the key's restrictions (hash "
       "sha256, MGF1 sha256, salt at least 32)"},
      {"RSASSA-PSS key restricted to salts of 32 or more, salt 20",
       [&](bool a) { return byOpenSSL({.cert = k.pssRestrictedTwin, .pssSalt = 20}, a, &k.pssRestricted); },
       "cms: the RSASSA-PSS parameters (hash sha256, MGF1 sha256, salt 20) break the key's restrictions (hash "
       "sha256, MGF1 sha256, salt at least 32)",
       alg(forge::kOidRsassaPss, Seq(Element(0xa1, alg("1.2.3.4", hashAlg(forge::kOidSha256))))),
       "cms: unreadable RSASSA-PSS parameters: the mask generation function 1.2.3.4 is not MGF1"},
      {"ECDSA P-256, SHA-256", [&](bool a) { return byOpenSSL({.cert = k.p256}, a); }, "",
       pssAlg(forge::kOidSha256, 32), "cms: the signature algorithm RSASSA-PSS does not fit the signer's EC key"},
      {"ECDSA P-384, SHA-384", [&](bool a) { return byOpenSSL({.cert = k.p384, .digest = "SHA384"}, a); }, "",
       hashAlg(forge::kOidRsaEncryption),
       "cms: the signature algorithm rsaEncryption does not fit the signer's EC key"},
      {"ECDSA P-521, SHA-512", [&](bool a) { return byOpenSSL({.cert = k.p521, .digest = "SHA512"}, a); }, "",
       alg(forge::kOidEd25519), "cms: the signature algorithm ED25519 does not fit the signer's EC key"},
      {"ECDSA secp256k1 labelled id-ecPublicKey",
       [&](bool a) { return forge::Relabel(byOpenSSL({.cert = k.secp256k1}, a), alg(kOidEcPublicKey)); }, "",
       alg("1.2.3.4"), "cms: unsupported signature algorithm 1.2.3.4"},
      {"ECDSA brainpoolP384r1, SHA-384",
       [&](bool a) { return byOpenSSL({.cert = k.brainpool, .digest = "SHA384"}, a); }, "", alg(forge::kOidEd448),
       "cms: the signature algorithm ED448 does not fit the signer's EC key"},
      {"Ed25519 with SHA-512", [&](bool a) { return byForge(k.ed25519, a); }, "", alg(forge::kOidEd448),
       "cms: the signature algorithm ED448 does not fit the signer's ED25519 key"},
      {"Ed448 with SHAKE256 of 512 bits", [&](bool a) { return byForge(k.ed448, a); }, "",
       alg(forge::kOidEd448, Null()), "cms: the signature algorithm ED448 carries parameters"},
      {"Ed25519 whose digest algorithm is SHA-256",
       [&](bool a) { return forge::Relabel(byForge(k.ed25519, a), alg(forge::kOidSha256), forge::Label::kDigest); },
       "cms: an ED25519 signer must use the digest algorithm sha512", alg(forge::kOidEd25519, Null()),
       "cms: the signature algorithm ED25519 carries parameters"},
      {"Ed448 whose digest algorithm is SHAKE256 of 256 bits",
       [&](bool a) {
         // Label::kDigest replaces the digest algorithm and leaves the signature algorithm alone.
         // The length parameter of 256 bits differs from the 512 bits that the check demands for
         // Ed448, and the refusal names the required length.
         return forge::Relabel(byForge(k.ed448, a), alg(forge::kOidShake256Len, Int(256)), forge::Label::kDigest);
       },
       "cms: an ED448 signer must use the digest algorithm shake256 with 512-bit output", "", ""},
  };
  // Each row runs twice, and each run makes one file and derives the altered files from it.
  for (const Row& row : rows) {
    for (const bool attrs : {true, false}) {
      // Adds the row and the mode to any failure reported in this pass, since the expectations
      // below do not name them.
      SCOPED_TRACE(row.name + (attrs ? ", signed attributes" : ", no signed attributes"));
      // The file is made once and reused, so the tampered and relabelled versions differ from the
      // accepted one only by the change under test.
      const std::string file = row.make(attrs);
      EXPECT_EQ(verdict(file), row.good);
      // A row refused as made must give the same message after tampering, because its refusal
      // comes before the signature value is looked at. For example, the Ed25519 file with a
      // SHA-256 digest still reports the digest algorithm, not a bad signature.
      EXPECT_EQ(verdict(forge::TamperSignature(file)), row.good.empty() ? kBadSignature : row.good);
      if (!row.label.empty()) {
        // Relabels the untampered file, so the label is the only cause of the result. The P-256
        // file labelled RSASSA-PSS, for instance, must be refused because the algorithm does not
        // fit an EC key.
        EXPECT_EQ(verdict(forge::Relabel(file, row.label)), row.mislabelled);
      }
    }
  }
}

}  // namespace
