// The "revocations" and "anchor" commands as a user runs them.
#include <gtest/gtest.h>

#include "cmd/command_fixture.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace {

using cmdtest::kUsage;
using cmdtest::Outcome;
using cmdtest::runVerifier;
using forge::Pki;

// The three device entries differ on purpose in what identifies them. dev-1 has both a key hash
// and a serial, and kListLines shows the hash only. dev-3 has just a serial, which is printed as
// its certificate. dev-2 has neither, so its line ends in "certificate " with the trailing space,
// and the comparison is exact.
const char* kList =
    R"({"v":1,"env":"prod","version":7,"issued_at":"2025-03-01T00:00:00Z","not_after":"2025-03-08T00:00:00Z",)"
    R"("revoked":[{"approval_number":"KZ-1","revoked_at":"2025-02-01T10:00:00Z","ground_code":"G7"},)"
    R"({"approval_number":"KZ-2","revoked_at":"2025-02-02T10:00:00Z","ground_code":"G1"}],)"
    R"("revoked_devices":[{"device_id":"dev-1","pubkey_sha256":"ab12","cert_serial":"01","revoked_at":"r1"},)"
    R"({"device_id":"dev-2","revoked_at":"r2"},{"device_id":"dev-3","cert_serial":"0a","revoked_at":"r3"}]})";

// What "revocations" prints for kList.
const char* kListLines =
    "OK version 7, env prod, issued 2025-03-01T00:00:00Z, valid until 2025-03-08T00:00:00Z, 2 revoked, "
    "3 device credential(s) revoked\n"
    "  KZ-1 revoked 2025-02-01T10:00:00Z, ground G7\n"
    "  KZ-2 revoked 2025-02-02T10:00:00Z, ground G1\n"
    "  device dev-1 revoked r1, key sha256 ab12\n"
    "  device dev-2 revoked r2, certificate \n"
    "  device dev-3 revoked r3, certificate 0a\n";

// The id range counts both ends: 100 to 199 is 100 ids, which agrees with event_count.
const char* kAnchor = R"({"v":1,"env":"prod","day":"2025-03-01","first_id":100,"last_id":199,"event_count":100,)"
                      R"("head_hash":"aa11","prev_anchor_hash":"bb22"})";

// The order of the members matters: roots is initialized by calling dir.write, so dir has to be
// declared, and thus constructed, before it.
struct Files {
  cmdtest::Scratch dir;
  std::string roots = dir.write("root.pem", Pki().root.pem());

  // Signs content with one signer, writes the result under name and returns the string used as its
  // path. The intermediate travels inside the file because the "--ca" file holds the root alone,
  // so the chain needs it as the link between signer and root.
  std::string signedDoc(const std::string& name, const std::string& content, const forge::Cert& signer) {
    forge::SignedDataSpec spec;
    spec.content = content;
    spec.certs = {Pki().intermediate, signer};
    spec.signers = {forge::Signer{.cert = signer}};
    return dir.write(name, forge::SignedData(spec));
  }
};

// Output, error text and exit status are compared exactly. In these tests 0 goes with an OK line,
// 2 with a BAD_ line on standard output and the reason on standard error, and 64 with an empty
// standard output.
void expectRun(const Outcome& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

TEST(RevocationsCommand, ListsEveryEntry) {
  Files f;
  const std::string list = f.signedDoc("list.p7s", kList, Pki().status);
  expectRun(runVerifier({"revocations", list, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}), kListLines, "", 0);
}

TEST(RevocationsCommand, EmptyListExpiryAndInstant) {
  Files f;
  // The body leaves out both revocation arrays, which count as zero entries and not as an error.
  // Its issued_at is just "i" and is echoed as it stands, while not_after has to be a real time
  // because expiry is judged by it.
  const std::string empty = f.signedDoc(
      "empty.p7s", R"({"v":1,"env":"test","version":1,"issued_at":"i","not_after":"2025-03-08T00:00:00+05:00"})",
      Pki().status);
  const std::string okLine =
      "OK version 1, env test, issued i, valid until 2025-03-08T00:00:00+05:00, 0 revoked, 0 device credential(s) "
      "revoked\n";
  // Midnight at +05:00 is 19:00:00Z of the day before, so this is the exact expiry instant, and
  // the list still holds at it. The call also puts "--at" ahead of the file name to show that
  // options may come on either side.
  expectRun(runVerifier({"revocations", "--at", "2025-03-07T19:00:00Z", empty, "--ca", f.roots}), okLine, "", 0);
  // One second past not_after is enough to refuse the list. The message repeats the time with its
  // offset as written, not converted to UTC.
  expectRun(runVerifier({"revocations", empty, "--ca", f.roots, "--at", "2025-03-07T19:00:01Z"}), "BAD_LIST\n",
            "the list expired at 2025-03-08T00:00:00+05:00\n", 2);
  // Without "--at" the current time is used: this list expired long ago.
  expectRun(runVerifier({"revocations", empty, "--ca", f.roots}), "BAD_LIST\n",
            "the list expired at 2025-03-08T00:00:00+05:00\n", 2);
}

TEST(RevocationsCommand, Refusals) {
  Files f;
  // The body is the one that verifies elsewhere and the approval signer takes the place of the
  // status signer, so the refusal comes from the certificate's usage alone.
  const std::string byApproval = f.signedDoc("a.p7s", kList, Pki().approval);
  expectRun(runVerifier({"revocations", byApproval, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}), "BAD_LIST\n",
            "the signer's certificate does not carry the status signing usage\n", 2);
  // The signature over this body is good, so the run gets as far as parsing it and reports the
  // JSON error.
  const std::string notJson = f.signedDoc("b.p7s", "{", Pki().status);
  expectRun(runVerifier({"revocations", notJson, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}), "BAD_LIST\n",
            "list body: unexpected end of JSON input\n", 2);
  // Chain judged at the instant: the status signer is not valid yet in 2023.
  const std::string list = f.signedDoc("list.p7s", kList, Pki().status);
  expectRun(runVerifier({"revocations", list, "--ca", f.roots, "--at", "2023-03-05T00:00:00Z"}), "BAD_LIST\n",
            "certificate chain: certificate is not yet valid\n", 2);
}

// Status documents go through the one signer check of every CMS file, so a
// list signed RSASSA-PSS with an ordinary RSA key, as `openssl cms -sign
// -keyopt rsa_padding_mode:pss` makes it, verifies; relabelled it does not.
TEST(RevocationsCommand, SignedWithRsassaPss) {
  Files f;
  // The signer carries the status usage, is issued by the intermediate and is valid at the 2025
  // instant used below, which leaves the signature algorithm as the one thing these runs vary.
  const forge::Cert signer = forge::MakeCert({.commonName = "RSA Status Signer",
                                              .usages = {forge::kStatusUsage},
                                              .notBefore = forge::At("2024-01-01T00:00:00Z"),
                                              .notAfter = forge::At("2030-01-01T00:00:00Z"),
                                              .key = forge::NewKeyOf("RSA")},
                                             &Pki().intermediate);
  const std::string signedList =
      forge::SignWithOpenSSL(kList, {.cert = signer, .digest = "SHA512", .pssSalt = 64}, {Pki().intermediate, signer});
  const std::string list = f.dir.write("pss.p7s", signedList);
  // Both relabelled files start from the PSS-signed one and name another signature algorithm. An
  // RSA PKCS #1 identifier has a NULL parameter and an ECDSA one has no parameters, hence the
  // different shapes of the two sequences.
  const std::string pkcs1 = f.dir.write(
      "pkcs1.p7s",
      forge::Relabel(signedList, forge::asn1::Seq(forge::asn1::Oid(forge::kOidSha256WithRsa) + forge::asn1::Null())));
  const std::string ecdsa =
      f.dir.write("ecdsa.p7s", forge::Relabel(signedList, forge::asn1::Seq(forge::asn1::Oid(forge::kOidEcdsaSha256))));
  const std::vector<std::string> at = {"--ca", f.roots, "--at", "2025-03-05T00:00:00Z"};
  auto run = [&](const std::string& file) {
    std::vector<std::string> args = {"revocations", file};
    args.insert(args.end(), at.begin(), at.end());
    return runVerifier(args);
  };
  expectRun(run(list), kListLines, "", 0);
  // This label suits an RSA key, so the mismatch shows only when the signature is checked. The
  // ECDSA label below cannot go with an RSA key and gets a message of its own.
  expectRun(run(pkcs1), "BAD_LIST\n", "cms: the signature does not verify\n", 2);
  expectRun(run(ecdsa), "BAD_LIST\n",
            "cms: the signature algorithm ecdsa-with-SHA256 does not fit the signer's RSA key\n", 2);
}

TEST(StatusCommands, CommandLineAndFiles) {
  Files f;
  const std::string list = f.signedDoc("list.p7s", kList, Pki().status);
  for (const std::string command : {"revocations", "anchor"}) {
    // Each line breaks one rule of the command line: file or "--ca" missing, an option without its
    // value, an empty value, two files, an unknown option, and an "--at" that is a date without a
    // time. The file and roots are good wherever they appear, so the usage text can only come from
    // the arguments.
    const std::vector<std::vector<std::string>> usages = {
        {command},
        {command, list},
        {command, list, "--ca"},
        {command, list, "--ca", ""},
        {command, list, list, "--ca", f.roots},
        {command, list, "--roots", f.roots},
        {command, list, "--ca", f.roots, "--at"},
        {command, list, "--ca", f.roots, "--at", "2025-03-05"},
    };
    for (const auto& args : usages) expectRun(runVerifier(args), "", kUsage, 64);
    const std::string missing = f.dir.path("missing.p7s");
    // Both paths are missing here and the message is about the roots, so a bad "--ca" file is
    // reported ahead of a bad input file. The next run has good roots and reaches the error for
    // the input.
    expectRun(runVerifier({command, missing, "--ca", missing}), "",
              "velmo-verify: no root certificate in " + missing + "\n", 64);
    expectRun(runVerifier({command, missing, "--ca", f.roots}), "",
              "velmo-verify: open " + missing + ": no such file or directory\n", 64);
  }
}

TEST(AnchorCommand, ShowsTheAnchor) {
  Files f;
  const std::string anchor = f.signedDoc("anchor.p7s", kAnchor, Pki().status);
  expectRun(runVerifier({"anchor", anchor, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}),
            "OK day 2025-03-01, env prod, 100 event(s), ids 100 to 199, head aa11, previous anchor bb22\n", "", 0);
  const std::string byApproval = f.signedDoc("a.p7s", kAnchor, Pki().approval);
  expectRun(runVerifier({"anchor", byApproval, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}), "BAD_ANCHOR\n",
            "the signer's certificate does not carry the status signing usage\n", 2);
  // This anchor is signed properly but says version 2, so it is the body check that refuses it.
  const std::string v2 = f.signedDoc("v2.p7s", R"({"v":2,"day":"2025-03-01"})", Pki().status);
  expectRun(runVerifier({"anchor", v2, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}), "BAD_ANCHOR\n",
            "anchor body: not a version 1 audit anchor\n", 2);
  // An expired signer is refused at the instant given.
  const std::string old = f.signedDoc("old.p7s", kAnchor, Pki().statusExpired);
  expectRun(runVerifier({"anchor", old, "--ca", f.roots, "--at", "2025-03-05T00:00:00Z"}), "BAD_ANCHOR\n",
            "certificate chain: certificate has expired\n", 2);
  // The same file passes at an instant when its signer was still valid. The anchor's day,
  // 2025-03-01, lies after that instant and does not count against it.
  expectRun(runVerifier({"anchor", old, "--ca", f.roots, "--at", "2024-05-05T00:00:00Z"}),
            "OK day 2025-03-01, env prod, 100 event(s), ids 100 to 199, head aa11, previous anchor bb22\n", "", 0);
}

}  // namespace
