#include "evidence/credentials.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "devsig/devsig.h"
#include "platform/encoding.h"
#include "support/forge_pki.h"
#include "support/forge_zip.h"

namespace evidence {
namespace {

using forge::Cert;
using forge::CertSpec;
using forge::MakeCert;
using forge::PoolOf;
using forge::SpkiRef;

// A certificate as device vendors issue them: valid 2024 and 2025, no key
// usage unless a test sets one, and no authority key identifier, so that a
// certificate re-signed under a look-alike issuer is matched by name only.
CertSpec Spec(std::string cn, bool ca = false) {
  return {.commonName = std::move(cn),
          .ca = ca,
          .notBefore = {1704067200, 0},
          .notAfter = {1767225600, 0},
          .keyUsage = "",
          .authorityKeyId = false};
}

// A pack with the given members, and the reader over it.
struct Pack {
  archive::ZipArchive zip;
  PackReader pack;
  explicit Pack(const std::vector<forge::ZipMember>& members)
      : zip(archive::ZipArchive::FromBytes(forge::Zip(members)).value()), pack(zip) {}
};

Key K(std::string ref, std::string kind, std::string file) {
  Key k;
  k.Ref = std::move(ref);
  k.Kind = std::move(kind);
  k.File = std::move(file);
  return k;
}

std::string Detail(const platform::Result<CredentialTable>& t) { return t ? "loaded" : evidence::Describe(t.error()); }

TEST(LoadKeys, BareKeys) {
  std::shared_ptr<EVP_PKEY> a = forge::NewKey();
  std::shared_ptr<EVP_PKEY> b = forge::NewKey();
  Pack p({forge::Stored("keys/a.pem", forge::PublicKeyPem(a.get())),
          forge::Deflated("keys/b.pem", "preamble\n" + forge::PublicKeyPem(b.get()) + forge::PublicKeyPem(a.get()))});
  Manifest m;
  m.Keys = {K(SpkiRef(a.get()), "key", "keys/a.pem"), K(SpkiRef(b.get()), "key", "keys/b.pem")};
  pki::Pool roots;
  platform::Result<CredentialTable> t = loadKeys(p.pack, m, roots);
  ASSERT_TRUE(t) << Detail(t);
  ASSERT_EQ(t->size(), 2u);
  const Credential& c = t->at(SpkiRef(b.get()));
  EXPECT_EQ(EVP_PKEY_eq(c.pub.get(), b.get()), 1);  // the first block is used
  EXPECT_EQ(c.cert, nullptr);
  // A bare key chains at any instant, even without device CAs.
  EXPECT_TRUE(c.chains(platform::Instant{0, 0}));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(LoadKeys, Refusals) {
  std::shared_ptr<EVP_PKEY> a = forge::NewKey();
  std::shared_ptr<EVP_PKEY> other = forge::NewKey();
  std::shared_ptr<EVP_PKEY> rsa = forge::NewKeyOf("RSA");
  CertSpec rsaSpec = Spec("rsa-dev");
  rsaSpec.key = forge::NewKeyOf("RSA");
  Cert rsaCert = MakeCert(rsaSpec, nullptr);
  const std::string der = forge::PublicKeyDer(a.get());
  std::string urlRef = "spki:" + platform::Base64UrlEncode(der);
  std::string unpadded = SpkiRef(a.get());
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();

  Pack p({forge::Stored("keys/a.pem", forge::PublicKeyPem(a.get())),
          forge::Stored("keys/rsa.pem", forge::PublicKeyPem(rsa.get())),
          forge::Stored("keys/rsa-cert.pem", forge::CertPem(rsaCert.get())),
          forge::Stored("keys/empty.pem", "no blocks here\n"),
          forge::Stored("keys/junk.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
          forge::Stored("keys/bad-crc.pem", "x").WithCrc(7)});
  struct Case {
    Key key;
    std::string detail;
  };
  const Case cases[] = {
      {K("r1", "key", "keys/missing.pem"), "UNKNOWN_CREDENTIAL: credential r1: keys/missing.pem is not in the pack"},
      {K("r1", "key", "Keys/a.pem"), "UNKNOWN_CREDENTIAL: credential r1: Keys/a.pem is not in the pack"},
      {K("r2", "key", "keys/empty.pem"), "UNKNOWN_CREDENTIAL: credential r2: keys/empty.pem holds no PEM block"},
      {K(SpkiRef(other.get()), "key", "keys/a.pem"),
       "UNKNOWN_CREDENTIAL: credential " + SpkiRef(other.get()) + ": the key in keys/a.pem is another key"},
      {K(urlRef, "key", "keys/a.pem"),
       "UNKNOWN_CREDENTIAL: credential " + urlRef + ": the key in keys/a.pem is another key"},
      {K(unpadded, "key", "keys/a.pem"),
       "UNKNOWN_CREDENTIAL: credential " + unpadded + ": the key in keys/a.pem is another key"},
      {K(SpkiRef(a.get()), "Key", "keys/a.pem"),
       "UNKNOWN_CREDENTIAL: credential " + SpkiRef(a.get()) + ": unknown kind \"Key\""},
      {K("r3", "", "keys/a.pem"), "UNKNOWN_CREDENTIAL: credential r3: unknown kind \"\""},
      {K(SpkiRef(rsa.get()), "key", "keys/rsa.pem"),
       "UNKNOWN_CREDENTIAL: credential " + SpkiRef(rsa.get()) + " is not an ECDSA key"},
      {K("r4", "certificate", "keys/rsa-cert.pem"), "UNKNOWN_CREDENTIAL: credential r4 is not an ECDSA key"},
      {K("r5", "certificate", "keys/a.pem"), "UNKNOWN_CREDENTIAL: credential r5: x509: malformed certificate"},
      {K("r6", "key", "keys/junk.pem"), "UNKNOWN_CREDENTIAL: credential r6: x509: malformed or unsupported public key"},
      {K("r7", "key", "keys/bad-crc.pem"), "UNKNOWN_CREDENTIAL: credential r7: CRC error"},
  };
  pki::Pool roots;
  for (const Case& c : cases) {
    Manifest m;
    m.Keys = {K(SpkiRef(a.get()), "key", "keys/a.pem"), c.key};
    EXPECT_EQ(Detail(loadKeys(p.pack, m, roots)), c.detail);
    EXPECT_EQ(ERR_peek_error(), 0u) << c.detail;
  }
}

TEST(LoadKeys, LaterRefReplacesEarlier) {
  Cert ca = MakeCert(Spec("ca", true), nullptr);
  Cert dev1 = MakeCert(Spec("dev-1"), &ca);
  Cert dev2 = MakeCert(Spec("dev-2"), &ca);
  Pack p({forge::Stored("keys/1.pem", forge::CertPem(dev1.get())),
          forge::Stored("keys/2.pem", forge::CertPem(dev2.get()))});
  Manifest m;
  m.Keys = {K("dev", "certificate", "keys/1.pem"), K("dev", "certificate", "keys/2.pem")};
  pki::Pool roots;
  platform::Result<CredentialTable> t = loadKeys(p.pack, m, roots);
  ASSERT_TRUE(t) << Detail(t);
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ(EVP_PKEY_eq(t->at("dev").pub.get(), dev2.key.get()), 1);
}

TEST(DeviceCAs, EveryBlockThatParsesAsACertificate) {
  Cert ca1 = MakeCert(Spec("ca1", true), nullptr);
  Cert ca2 = MakeCert(Spec("ca2", true), nullptr);
  std::shared_ptr<EVP_PKEY> key = forge::NewKey();
  std::string pem2 = forge::CertPem(ca2.get());
  // The block type is not looked at.
  pem2.replace(pem2.find("BEGIN CERTIFICATE"), 17, "BEGIN TRUSTED THING");
  pem2.replace(pem2.find("END CERTIFICATE"), 15, "END TRUSTED THING");
  Pack p({forge::Stored("keys/device-ca.pem",
                        forge::PrivateKeyPem(key.get()) + forge::CertPem(ca1.get()) + "junk\n" + pem2)});
  std::vector<crypto::X509Ptr> cas = deviceCAs(p.pack);
  ASSERT_EQ(cas.size(), 2u);
  EXPECT_EQ(X509_cmp(cas[0].get(), ca1.get()), 0);
  EXPECT_EQ(X509_cmp(cas[1].get(), ca2.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  Pack none({forge::Stored("keys/device-ca.pem.bak", forge::CertPem(ca1.get()))});
  EXPECT_TRUE(deviceCAs(none.pack).empty());
}

// root -> intermediate -> device CA -> device, validity 2024 and 2025.
struct Chain {
  Cert root = MakeCert(Spec("root", true), nullptr);
  Cert inter = MakeCert(Spec("intermediate", true), &root);
  Cert deviceCA = MakeCert(Spec("device CA", true), &inter);
  Cert device;
  Chain() {
    CertSpec s = Spec("dev-1");
    s.notBefore = {1714521600, 0};  // 2024-05-01T00:00:00Z
    s.notAfter = {1717200000, 0};   // 2024-06-01T00:00:00Z
    s.keyUsage = "digitalSignature";
    device = MakeCert(s, &deviceCA);
  }
};

platform::Status ChainsAt(const std::string& caPem, X509* device, const pki::Pool& roots, platform::Instant at) {
  Pack p({forge::Stored("keys/device-ca.pem", caPem), forge::Stored("keys/dev.pem", forge::CertPem(device))});
  Manifest m;
  m.Keys = {K("dev", "certificate", "keys/dev.pem")};
  platform::Result<CredentialTable> t = loadKeys(p.pack, m, roots);
  if (!t) return platform::Fail(evidence::Describe(t.error()));
  return t->at("dev").chains(at);
}

std::string Message(const platform::Status& s) { return s ? "chains" : s.error().message(); }

TEST(Chains, AtTheReceiptInstant) {
  Chain c;
  const pki::Pool roots = PoolOf({c.root});
  const std::string cas = forge::CertPem(c.inter.get()) + forge::CertPem(c.deviceCA.get());
  X509* dev = c.device.get();
  EXPECT_EQ(Message(ChainsAt(cas, dev, roots, {1715000000, 0})), "chains");
  // Both bounds are in force, to the microsecond.
  EXPECT_EQ(Message(ChainsAt(cas, dev, roots, {1717200000, 0})), "chains");
  EXPECT_EQ(Message(ChainsAt(cas, dev, roots, {1714521600, 0})), "chains");
  EXPECT_EQ(Message(ChainsAt(cas, dev, roots, {1717200000, 1000})),
            "the certificate was not in force on 2024-06-01T00:00:00Z");
  EXPECT_EQ(Message(ChainsAt(cas, dev, roots, {1717200001, 0})),
            "the certificate was not in force on 2024-06-01T00:00:01Z");
  EXPECT_EQ(Message(ChainsAt(cas, dev, roots, {1714521599, 999999000})),
            "the certificate was not in force on 2024-04-30T23:59:59Z");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Chains, FindsTheSigningDeviceCA) {
  Chain c;
  const pki::Pool roots = PoolOf({c.root});
  const std::string inter = forge::CertPem(c.inter.get());
  const std::string deviceCA = forge::CertPem(c.deviceCA.get());
  X509* dev = c.device.get();
  const platform::Instant at{1715000000, 0};
  EXPECT_EQ(Message(ChainsAt("", dev, roots, at)), "no device CA in the pack signed it");
  EXPECT_EQ(Message(ChainsAt(inter, dev, roots, at)), "no device CA in the pack signed it");

  // The same key and name, but not allowed to sign certificates.
  for (int variant = 0; variant < 2; ++variant) {
    CertSpec s = Spec("device CA", variant == 0 ? false : true);
    if (variant == 1) s.keyUsage = "digitalSignature";
    Cert notCA = MakeCert(s, &c.inter);
    // Re-sign the device certificate under the look-alike's key.
    crypto::X509Ptr copy(X509_dup(dev));
    X509_set_issuer_name(copy.get(), X509_get_subject_name(notCA.get()));
    X509_sign(copy.get(), notCA.key.get(), EVP_sha256());
    EXPECT_EQ(Message(ChainsAt(inter + forge::CertPem(notCA.get()), copy.get(), roots, at)),
              "no device CA in the pack signed it")
        << variant;
  }

  // A v3 CA without basic constraints is not a CA.
  CertSpec bare = Spec("device CA");
  bare.basicConstraints = false;
  Cert bareCA = MakeCert(bare, &c.inter);
  crypto::X509Ptr copy(X509_dup(dev));
  X509_sign(copy.get(), bareCA.key.get(), EVP_sha256());
  EXPECT_EQ(Message(ChainsAt(inter + forge::CertPem(bareCA.get()), copy.get(), roots, at)),
            "no device CA in the pack signed it");

  // A key usage that allows certificate signing, and any extended key usage.
  CertSpec ku = Spec("device CA 2", true);
  ku.keyUsage = "critical,keyCertSign,cRLSign";
  ku.usages = {"serverAuth"};
  Cert kuCA = MakeCert(ku, &c.inter);
  crypto::X509Ptr signedByKu(X509_dup(dev));
  X509_set_issuer_name(signedByKu.get(), X509_get_subject_name(kuCA.get()));
  X509_sign(signedByKu.get(), kuCA.key.get(), EVP_sha256());
  EXPECT_EQ(Message(ChainsAt(deviceCA + inter + forge::CertPem(kuCA.get()), signedByKu.get(), roots, at)), "chains");
}

TEST(Chains, TheDeviceCAMustChainToTheRoots) {
  Chain c;
  Chain stranger;  // the same names under other keys
  Cert otherRoot = MakeCert(Spec("other root", true), nullptr);
  const std::string inter = forge::CertPem(c.inter.get());
  const std::string deviceCA = forge::CertPem(c.deviceCA.get());
  X509* dev = c.device.get();
  const platform::Instant at{1715000000, 0};

  EXPECT_EQ(Message(ChainsAt(inter + deviceCA, dev, PoolOf({otherRoot}), at)),
            "the device CA does not chain to the root: unable to get local issuer certificate");
  EXPECT_EQ(Message(ChainsAt(inter + deviceCA, dev, PoolOf({stranger.root}), at)),
            "the device CA does not chain to the root: certificate signature failure");
  // Without the intermediate in the pack.
  EXPECT_EQ(Message(ChainsAt(deviceCA, dev, PoolOf({c.root}), at)),
            "the device CA does not chain to the root: unable to get local issuer certificate");
  // Any root is an anchor: the intermediate, or the device CA itself.
  EXPECT_EQ(Message(ChainsAt(deviceCA, dev, PoolOf({c.inter}), at)), "chains");
  EXPECT_EQ(Message(ChainsAt(deviceCA, dev, PoolOf({c.deviceCA}), at)), "chains");
  // With no roots at all.
  EXPECT_EQ(Message(ChainsAt(inter + deviceCA, dev, pki::Pool(), at)),
            "the device CA does not chain to the root: unable to get local issuer certificate");

  // The chain is judged at the instant: an intermediate that ended earlier fails.
  CertSpec shortSpec = Spec("intermediate", true);
  shortSpec.notAfter = {1714600000, 0};
  Cert shortInter = MakeCert(shortSpec, &c.root);
  crypto::X509Ptr ca2(X509_dup(c.deviceCA.get()));
  X509_sign(ca2.get(), shortInter.key.get(), EVP_sha256());
  const std::string cas = forge::CertPem(shortInter.get()) + forge::CertPem(ca2.get());
  EXPECT_EQ(Message(ChainsAt(cas, dev, PoolOf({c.root}), {1714599999, 0})), "chains");
  EXPECT_EQ(Message(ChainsAt(cas, dev, PoolOf({c.root}), {1714600000, 0})), "chains");
  EXPECT_EQ(Message(ChainsAt(cas, dev, PoolOf({c.root}), {1714600000, 500})),
            "the device CA does not chain to the root: certificate has expired");
  EXPECT_EQ(Message(ChainsAt(cas, dev, PoolOf({c.root}), {1714600001, 0})),
            "the device CA does not chain to the root: certificate has expired");

  // An intermediate that starts later: in force from its first second on, not a microsecond before.
  CertSpec lateSpec = Spec("intermediate", true);
  lateSpec.notBefore = {1714600000, 0};
  Cert lateInter = MakeCert(lateSpec, &c.root);
  crypto::X509Ptr ca3(X509_dup(c.deviceCA.get()));
  X509_sign(ca3.get(), lateInter.key.get(), EVP_sha256());
  const std::string lateCas = forge::CertPem(lateInter.get()) + forge::CertPem(ca3.get());
  EXPECT_EQ(Message(ChainsAt(lateCas, dev, PoolOf({c.root}), {1714600000, 0})), "chains");
  EXPECT_EQ(Message(ChainsAt(lateCas, dev, PoolOf({c.root}), {1714599999, 999999000})),
            "the device CA does not chain to the root: certificate is not yet valid");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// One table serves every batch of a credential, and the verdict of its CA's
// chain is kept between batches: an instant on either side of a CA's
// not-before or not-after, in any order, gets the verdict a fresh table gives.
TEST(Chains, AKeptChainVerdictNeverOutlivesACertificate) {
  Chain c;
  const pki::Pool roots = PoolOf({c.root});
  X509* dev = c.device.get();
  // An intermediate that ends on 2024-05-01T21:46:40Z, and one that starts then.
  auto caFile = [&](bool ends) {
    CertSpec s = Spec("intermediate", true);
    (ends ? s.notAfter : s.notBefore) = {1714600000, 0};
    Cert inter = MakeCert(s, &c.root);
    crypto::X509Ptr ca(X509_dup(c.deviceCA.get()));
    X509_sign(ca.get(), inter.key.get(), EVP_sha256());
    return forge::CertPem(inter.get()) + forge::CertPem(ca.get());
  };
  const platform::Instant instants[] = {{1715000000, 0}, {1714599999, 0},   {1714600000, 0}, {1714600000, 500},
                                        {1714600001, 0}, {1714599999, 999}, {1714590000, 0}, {1714600000, 0},
                                        {1714700000, 0}, {1714599000, 0}};
  for (const bool ends : {true, false}) {
    const std::string cas = caFile(ends);
    Pack p({forge::Stored("keys/device-ca.pem", cas), forge::Stored("keys/dev.pem", forge::CertPem(dev))});
    Manifest m;
    m.Keys = {K("dev", "certificate", "keys/dev.pem")};
    platform::Result<CredentialTable> t = loadKeys(p.pack, m, roots);
    ASSERT_TRUE(t) << Detail(t);
    std::set<std::string> verdicts;
    for (const platform::Instant at : instants) {
      const std::string kept = Message(t->at("dev").chains(at));
      EXPECT_EQ(kept, Message(ChainsAt(cas, dev, roots, at))) << ends << " " << at.seconds << "." << at.nanos;
      verdicts.insert(kept);
    }
    EXPECT_EQ(verdicts.size(), 2u) << ends;  // both sides of the bound were met
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The device CA that signed a certificate is searched once per distinct
// certificate and kept for every later batch; equal certificates under two
// references share the search, other certificates never do.
TEST(Chains, TheSigningDeviceCAIsFoundOncePerCertificate) {
  Chain c;
  Chain stranger;  // the same names under other keys
  const pki::Pool roots = PoolOf({c.root});
  // Look-alikes of the device CA under other keys, then a copy of the true
  // device CA under the stranger's intermediate (same key: it checks the
  // device's signature, but does not chain), then the true one. The first
  // CA whose key checks the signature is the one judged, at every instant.
  std::string cas = forge::CertPem(c.inter.get());
  for (int i = 0; i < 20; ++i) cas += forge::CertPem(MakeCert(Spec("device CA", true), &c.inter).get());
  crypto::X509Ptr strayCA(X509_dup(c.deviceCA.get()));
  X509_sign(strayCA.get(), stranger.inter.key.get(), EVP_sha256());
  const std::string stray = forge::CertPem(strayCA.get());
  const std::string good = forge::CertPem(c.deviceCA.get());
  const std::string device = forge::CertPem(c.device.get());
  const std::string unsigned_ = forge::CertPem(stranger.device.get());

  struct Case {
    std::string caFile;
    std::string refA, refB, refOther;  // expected for the same certificate twice, and another one
  };
  const std::string bad = "the device CA does not chain to the root: certificate signature failure";
  const std::string none = "no device CA in the pack signed it";
  const Case cases[] = {
      {cas + good, "chains", "chains", none},
      {cas + stray + good, bad, bad, none},
      {cas, none, none, none},
  };
  for (const Case& k : cases) {
    Pack p({forge::Stored("keys/device-ca.pem", k.caFile), forge::Stored("keys/a.pem", device),
            forge::Stored("keys/b.pem", device), forge::Stored("keys/other.pem", unsigned_)});
    Manifest m;
    m.Keys = {K("a", "certificate", "keys/a.pem"), K("b", "certificate", "keys/b.pem"),
              K("other", "certificate", "keys/other.pem")};
    platform::Result<CredentialTable> t = loadKeys(p.pack, m, roots);
    ASSERT_TRUE(t) << Detail(t);
    // Out of force first: the search made then serves the later instants.
    EXPECT_EQ(Message(t->at("a").chains({1717200001, 0})),
              k.refA == "chains" || k.refA == bad ? "the certificate was not in force on 2024-06-01T00:00:01Z" : none);
    for (const platform::Instant at : {platform::Instant{1715000000, 0}, platform::Instant{1716000000, 500}}) {
      EXPECT_EQ(Message(t->at("a").chains(at)), k.refA);
      EXPECT_EQ(Message(t->at("b").chains(at)), k.refB);
      EXPECT_EQ(Message(t->at("other").chains(at)), k.refOther);
    }
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Chains, TheCredentialKeyVerifiesBatchSignatures) {
  Chain c;
  Pack p({forge::Stored("keys/dev.pem", forge::CertPem(c.device.get()))});
  Manifest m;
  m.Keys = {K("dev", "certificate", "keys/dev.pem")};
  pki::Pool roots;
  platform::Result<CredentialTable> t = loadKeys(p.pack, m, roots);
  ASSERT_TRUE(t) << Detail(t);
  EXPECT_EQ(EVP_PKEY_eq(t->at("dev").pub.get(), c.device.key.get()), 1);
  EXPECT_FALSE(devsig::Verify(t->at("dev").pub.get(), "body", std::string(86, 'A')));
}

}  // namespace
}  // namespace evidence
