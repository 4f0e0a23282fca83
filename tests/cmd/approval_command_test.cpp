// The approval check as a user runs it: exact output and exit status.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "cmd/command_fixture.h"
#include "crypto/digest.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace {

using cmdtest::kUsage;
using cmdtest::Outcome;
using cmdtest::runVerifier;
using forge::At;
using forge::Pki;

const std::string kAt = "2025-03-10T12:00:00Z";
const std::string kLineFalse =
    "approval KZ-2025-000123, valid 2025-03-01 to 2025-03-31, env prod, outer signature present: false\n";
const std::string kLineTrue =
    "approval KZ-2025-000123, valid 2025-03-01 to 2025-03-31, env prod, outer signature present: true\n";

// A scratch folder with a root file, a media file and an envelope over it.
struct Files {
  cmdtest::Scratch dir;
  std::string media, envelope, roots;

  explicit Files(bool two = false, bool corrupt = false) {
    const auto& pki = Pki();
    const std::string bytes = "media bytes\n";
    media = dir.write("ad.mp4", bytes);
    roots = dir.write("root.pem", pki.root.pem());
    forge::ManifestValues m;
    m.sha256 = crypto::Sha256Hex(bytes);
    forge::SignedDataSpec spec;
    spec.content = forge::ManifestJSON(m);
    spec.certs = {pki.intermediate, pki.approval};
    spec.signers = {forge::Signer{.cert = pki.approval,
                                  .attrs = forge::ApprovalAttrs({.signingTime = At("2025-02-27T10:00:00Z"),
                                                                 .approvalNumber = m.approvalNumber,
                                                                 .authority = m.authority,
                                                                 .env = m.env,
                                                                 .expiry = forge::AlmatyEndOfDay(m.validUntil)}),
                                  .corruptSignature = corrupt}};
    if (two) {
      spec.certs.push_back(pki.outer);
      spec.signers[0].bindOuter = 1;
      spec.signers.push_back(forge::Signer{.cert = pki.outer});
    }
    envelope = dir.write("approval.p7s", forge::SignedData(spec));
  }
};

void expectRun(const Outcome& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

TEST(ApprovalCommand, ResultCodesAndLines) {
  Files one;
  expectRun(runVerifier({one.media, one.envelope, "--roots", one.roots, "--at", kAt}), "OK\n", kLineFalse, 0);
  // Options may come first; fractional seconds and offsets are accepted.
  expectRun(runVerifier({"--at", "2025-03-10T17:00:00.5+05:00", "--roots", one.roots, one.media, one.envelope}), "OK\n",
            kLineFalse, 0);
  expectRun(runVerifier({one.media, one.envelope, "--roots", one.roots, "--at", "2025-04-01T00:00:00+05:00"}),
            "EXPIRED_APPROVAL\n", "valid until 2025-03-31\n" + kLineFalse, 4);
  expectRun(runVerifier({one.media, one.envelope, "--roots", one.roots, "--at", "2025-02-28T23:59:59+05:00"}),
            "NOT_YET_VALID\n", "valid from 2025-03-01\n" + kLineFalse, 5);
  // A repeated option keeps its last value.
  expectRun(runVerifier({one.media, one.envelope, "--roots", one.roots, "--at", "2025-04-01T00:00:00Z", "--at", kAt}),
            "OK\n", kLineFalse, 0);

  Files bad(false, true);
  // A bad signature: the reason, and no manifest line.
  expectRun(runVerifier({bad.media, bad.envelope, "--roots", bad.roots, "--at", kAt}), "BAD_SIGNATURE\n",
            "cms: the signature does not verify\n", 2);

  cmdtest::Scratch other;
  const std::string otherRoot = other.write("other.pem", Pki().otherRoot.pem());
  expectRun(runVerifier({one.media, one.envelope, "--roots", otherRoot, "--at", kAt}), "BAD_SIGNATURE\n",
            "certificate chain: unable to get local issuer certificate\n", 2);
}

TEST(ApprovalCommand, TwoSigners) {
  Files two(true);
  const std::string notVerified = "the inner signature is valid; the outer signature is present but not verified\n";
  expectRun(runVerifier({two.media, two.envelope, "--roots", two.roots, "--at", kAt}), "OUTER_NOT_VERIFIED\n",
            notVerified + kLineTrue, 6);
  // An empty service address counts as none.
  expectRun(runVerifier({two.media, two.envelope, "--roots", two.roots, "--at", kAt, "--ncanode", ""}),
            "OUTER_NOT_VERIFIED\n", notVerified + kLineTrue, 6);
  const std::string otherMedia = two.dir.write("other.mp4", "other bytes\n");
  expectRun(runVerifier({otherMedia, two.envelope, "--roots", two.roots, "--at", kAt}), "HASH_MISMATCH\n",
            "the media file differs from the signed manifest\n" + kLineTrue, 3);
}

TEST(ApprovalCommand, MediaReadError) {
  Files one;
  // A folder opens but cannot be read.
  expectRun(runVerifier({one.dir.path(""), one.envelope, "--roots", one.roots, "--at", kAt}), "HASH_MISMATCH\n",
            "read " + one.dir.path("") + ": is a directory\n" + kLineFalse, 3);
}

TEST(ApprovalCommand, CommandLineFaults) {
  Files f;
  const std::vector<std::vector<std::string>> usages = {
      {},
      {f.media, f.envelope},
      {f.media, f.envelope, "extra", "--roots", f.roots},
      {f.media, "--roots", f.roots},
      {f.media, f.envelope, "--roots", ""},
      {f.media, f.envelope, "--roots"},
      {f.media, f.envelope, "--roots", f.roots, "--at"},
      {f.media, f.envelope, "--roots", f.roots, "--ncanode"},
      {f.media, f.envelope, "--roots", f.roots, "--at", "2025-03-10"},
      {f.media, f.envelope, "--roots", f.roots, "--at", "2025-03-10T12:00Z"},
      {f.media, f.envelope, "--roots", f.roots, "--at", "nonsense", "--at", kAt},
      // An unknown option is a positional argument.
      {f.media, f.envelope, "--ca", f.roots},
  };
  for (const auto& args : usages) {
    Outcome r = runVerifier(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kUsage)) << args.size();
    EXPECT_EQ(r.status, 64);
  }
  // An option value may look like an option.
  expectRun(runVerifier({f.media, f.envelope, "--roots", "--at", "--at", kAt}), "",
            "velmo-verify: no root certificate in --at\n", 64);
}

TEST(ApprovalCommand, UnusableFilesInOrder) {
  Files f;
  const std::string missing = f.dir.path("missing");
  const std::string keyOnly = f.dir.write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  expectRun(runVerifier({missing, missing, "--roots", missing, "--at", kAt}), "",
            "velmo-verify: no root certificate in " + missing + "\n", 64);
  expectRun(runVerifier({f.media, f.envelope, "--roots", keyOnly, "--at", kAt}), "",
            "velmo-verify: no root certificate in " + keyOnly + "\n", 64);
  expectRun(runVerifier({missing, missing, "--roots", f.roots, "--at", kAt}), "",
            "velmo-verify: open " + missing + ": no such file or directory\n", 64);
  expectRun(runVerifier({missing, f.envelope, "--roots", f.roots, "--at", kAt}), "",
            "velmo-verify: open " + missing + ": no such file or directory\n", 64);
}

}  // namespace
