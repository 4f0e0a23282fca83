// The evidence command (alias plays) run as a process: standard output,
// standard error and exit status compared exactly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velmo-verify/exit_status.h"
#include "command_fixture.h"
#include "evidence/driver.h"
#include "platform/time.h"
#include "support/forge_pack.h"

namespace {

using cmdtest::kUsage;
using cmdtest::Outcome;
using cmdtest::runVerifier;
using cmdtest::Scratch;
using forge::EvidencePack;

// Passed to nearly every run, so that certificate validity does not depend on the clock of the
// machine.
const std::string kAt = forge::kPackAtText;
// What an unchanged EvidencePack gives. Batch 1 brings 3 of the 5 plays and batch 2 the other 2,
// which is why a pack with batch 2 partial reports 3 recounted.
const std::string kCleanOut =
    "2 batch(es) verified, 5 play(s) recounted, 1 seal(s) checked\n"
    "line 7  R-1  5 plays  5.000 units  0.13 KZT\n"
    "OK\n";

// Compares all three results without stopping at the first difference; what labels the failing
// case when the call sits in a loop.
void expectRun(const Outcome& r, const std::string& out, const std::string& err, int status,
               const std::string& what = "") {
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, err) << what;
  EXPECT_EQ(r.status, status) << what;
}

// dir must stay declared before root: members are initialised in declaration order, and root's
// initialiser already writes into dir.
struct Fixture {
  Scratch dir;
  std::string root = dir.write("root.pem", forge::Pki().root.pem());

  // Calls that leave out the name share one file name, so a test that needs two packs at the same
  // time must name them.
  std::string pack(const EvidencePack& p, const std::string& name = "pack.zip") { return dir.write(name, p.Zip()); }
  Outcome run(const std::string& pack, const std::string& word = "evidence") {
    return runVerifier({word, pack, "--ca", root, "--at", kAt});
  }
};

TEST(EvidenceCommand, CleanPackAndItsAlias) {
  Fixture f;
  const std::string pack = f.pack(EvidencePack());
  expectRun(f.run(pack), kCleanOut, "", 0);
  expectRun(f.run(pack, "plays"), kCleanOut, "", 0);
  // The pack named by --pack, anywhere on the line; the later --pack wins,
  // also over a positional path given before it.
  expectRun(runVerifier({"evidence", "--ca", f.root, "--pack", pack, "--at", kAt}), kCleanOut, "", 0);
  // absent.zip is not written by this test, so a clean result shows that the earlier path was
  // dropped and not opened.
  expectRun(runVerifier({"evidence", "--pack", f.dir.path("absent.zip"), "--pack", pack, "--ca", f.root, "--at", kAt}),
            kCleanOut, "", 0);
  expectRun(runVerifier({"plays", f.dir.path("absent.zip"), "--pack", pack, "--ca", f.root, "--at", kAt}), kCleanOut,
            "", 0);
}

TEST(EvidenceCommand, UsageErrors) {
  Fixture f;
  const std::string pack = f.pack(EvidencePack());
  // An empty pack path or --ca value counts as missing, and an option at the end of the line lacks
  // its value. A positional path before --pack is overridden, but one after it, or a second one,
  // is an error. --at needs a full instant, so a bare date is refused.
  const std::vector<std::vector<std::string>> lines = {
      {"evidence"},
      {"evidence", pack},
      {"evidence", "--ca", f.root},
      {"evidence", pack, "--ca", ""},
      {"evidence", "", "--ca", f.root},
      {"evidence", "--pack", "", "--ca", f.root},
      {"evidence", pack, pack, "--ca", f.root},
      {"evidence", "--pack", pack, pack, "--ca", f.root},
      {"evidence", pack, "--verbose", "--ca", f.root},
      {"evidence", "--verbose", "--pack", pack, "--ca", f.root, "x"},
      {"evidence", pack, "--ca"},
      {"evidence", pack, "--ca", f.root, "--pack"},
      {"evidence", pack, "--ca", f.root, "--at"},
      {"evidence", pack, "--ca", f.root, "--at", "2024-05-10"},
      {"plays", pack, "--ca", f.root, "--at", "yesterday"},
  };
  for (const auto& args : lines) {
    // The arguments are joined into one label, so that a failure names the command line that
    // caused it.
    std::string what;
    for (const std::string& a : args) what += a + " ";
    expectRun(runVerifier(args), "", kUsage, 64, what);
  }
}

TEST(EvidenceCommand, OptionValuesAreTakenWhateverTheyLookLike) {
  Fixture f;
  // "--verbose" alone is the pack path; the --ca value may start with "-".
  const Outcome r = runVerifier({"evidence", "--verbose", "--ca", f.root, "--at", kAt});
  // The word reached the pack reader as a file name, so the failure is a verdict on the pack with
  // status 11, not a usage error with 64.
  EXPECT_EQ(r.out, "BAD_MANIFEST\n");
  EXPECT_TRUE(r.err.starts_with("--verbose is not a zip file: ")) << r.err;
  EXPECT_EQ(r.status, 11);
  // --ca takes the first --at as its file name, which leaves the second --at to be read as the
  // option with kAt as its value.
  expectRun(runVerifier({"evidence", f.pack(EvidencePack()), "--ca", "--at", "--at", kAt}), "",
            "velmo-verify: no root certificate in --at\n", 64);
}

TEST(EvidenceCommand, RootsThatCannotBeUsed) {
  Fixture f;
  const std::string pack = f.pack(EvidencePack());
  const std::string empty = f.dir.write("empty.pem", "");
  // Well-formed PEM markers around a body that is not a certificate. It must end like an absent or
  // empty file: the same message, status 64 and no verdict on standard output.
  const std::string junk = f.dir.write("junk.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  for (const std::string& roots : {f.dir.path("absent.pem"), empty, junk})
    expectRun(runVerifier({"evidence", pack, "--ca", roots, "--at", kAt}), "",
              "velmo-verify: no root certificate in " + roots + "\n", 64, roots);
}

// Each result code through a real cause; the detail is the driver's.
TEST(EvidenceCommand, EveryFailureCodeAndItsStatus) {
  // change edits a default pack just enough to cause the failure named by code; status is the exit
  // status the process must then return.
  struct Case {
    std::string code;
    int status;
    std::function<void(EvidencePack&)> change;
  };
  // Values put into set are JSON text, hence the inner quotes around the hashes of 64 zeros, which
  // have the right length but the wrong value. Giving batches an object where a list belongs makes
  // the manifest itself unusable.
  const std::vector<Case> cases = {
      {"BAD_SIGNATURE", 2, [](EvidencePack& p) { p.tamper = [](auto& m) { forge::Remove(m, "manifest.p7s"); }; }},
      {"HASH_MISMATCH", 3, [](EvidencePack& p) { p.batches[0].set["sha256"] = "\"" + std::string(64, '0') + "\""; }},
      {"ROOT_MISMATCH", 4, [](EvidencePack& p) { p.set["batches_root"] = "\"" + std::string(64, '0') + "\""; }},
      {"UNKNOWN_CREDENTIAL", 5, [](EvidencePack& p) { p.batches[1].credRef = "nobody"; }},
      {"RECOUNT_MISMATCH", 7,
       [](EvidencePack& p) {
         // The declared count becomes 4 while the body is built separately with 3, so the recount
         // cannot agree with the declaration.
         p.batches[0].plays[0].count = 4;
         p.batches[0].body = forge::PopBody({{"2024-05-01T10:00:00Z", forge::kApprovalA, 3}}, 10);
       }},
      {"BAD_LEDGER_PROOF", 8,
       [](EvidencePack& p) { p.tamper = [](auto& m) { forge::Replace(m, "seals/2024-05-01.ledger.json", "[]"); }; }},
      {"UNKNOWN_FORMAT", 10, [](EvidencePack& p) { p.set["count_rule"] = R"("velmo.count/2")"; }},
      {"BAD_MANIFEST", 11, [](EvidencePack& p) { p.set["batches"] = "{}"; }},
  };
  Fixture f;
  for (const Case& c : cases) {
    // A new pack for each case keeps one change from hiding behind the failure of an earlier one.
    EvidencePack p;
    c.change(p);
    const std::string pack = f.pack(p, c.code + ".zip");
    // The same file is first checked in this process, under the same root and instant as the
    // command. Its error detail becomes the expected standard error, so the wording is not
    // repeated here and the command must pass it on unchanged.
    const evidence::Checked<evidence::Result> expected =
        evidence::Verify(pack, pki::Pool([] {
                           std::vector<crypto::X509Ptr> v;
                           // The pool receives its own copy, so the certificate held by the shared
                           // test PKI is not given away.
                           v.emplace_back(X509_dup(forge::Pki().root.get()));
                           return v;
                         }()),
                         forge::At(forge::kPackAtText));
    // This has to stop the test on failure, because error() may be read only when there is no
    // result.
    ASSERT_FALSE(expected) << c.code;
    ASSERT_EQ(expected.error().Code, c.code);
    // The mapping function and the status of the real process are checked separately against the
    // same table.
    EXPECT_EQ(cli::evidenceStatus(c.code), c.status);
    expectRun(f.run(pack), c.code + "\n", expected.error().Detail.message() + "\n", c.status, c.code);
  }
}

TEST(EvidenceCommand, KnownDetails) {
  Fixture f;
  // Not signed under the given roots.
  Scratch other;
  // A valid root that did not issue the pack's signer: the file loads, so the run gets past the
  // root check and fails on the signature.
  const std::string otherRoot = other.write("other.pem", forge::Pki().otherRoot.pem());
  const Outcome r = runVerifier({"evidence", f.pack(EvidencePack()), "--ca", otherRoot, "--at", kAt});
  EXPECT_EQ(r.out, "BAD_SIGNATURE\n");
  EXPECT_TRUE(r.err.starts_with("manifest.p7s: ")) << r.err;
  EXPECT_EQ(r.status, 2);

  EvidencePack p;
  // A trailing newline leaves the JSON value as it was but changes its bytes, and the signature
  // holds for the exact bytes.
  p.tamper = [](auto& m) {
    for (auto& member : m)
      if (member.name == "manifest.json") member.data += "\n";
  };
  expectRun(f.run(f.pack(p)), "BAD_SIGNATURE\n", "manifest.json is not the manifest that was signed\n", 2);

  EvidencePack q;
  // The listed hash and size both disagree with the real key file, and the message names that
  // member of the pack.
  q.set["files"] = R"([{"path":"keys/dev-1.pem","sha256":"00","bytes":1}])";
  expectRun(f.run(f.pack(q)), "HASH_MISMATCH\n", "keys/dev-1.pem does not match the manifest\n", 3);

  const std::string plain = f.dir.write("plain.json", "{}");
  const Outcome notZip = f.run(plain);
  EXPECT_EQ(notZip.out, "BAD_MANIFEST\n");
  EXPECT_TRUE(notZip.err.starts_with(plain + " is not a zip file: ")) << notZip.err;
  EXPECT_EQ(notZip.status, 11);
}

TEST(EvidenceCommand, TheCheckInstant) {
  Fixture f;
  const std::string pack = f.pack(EvidencePack());
  // The status signer's certificate starts in 2024: in 2023 the manifest signature does not hold.
  const Outcome early = runVerifier({"evidence", pack, "--ca", f.root, "--at", "2023-06-01T00:00:00Z"});
  EXPECT_EQ(early.out, "BAD_SIGNATURE\n");
  EXPECT_EQ(early.status, 2);
  // Without --at the current time is used, and the test PKI is in force now.
  expectRun(runVerifier({"evidence", pack, "--ca", f.root}), kCleanOut, "", 0);
}

TEST(EvidenceCommand, PartialWinsOverPending) {
  Fixture f;
  EvidencePack p;
  // batches[1] is batch 2 in the messages. Its 2 plays are not recounted, so the total falls from
  // 5 to 3.
  p.batches[1].partial = true;
  // Alone this gives PENDING_LEDGER with status 6, as the second half shows. Beside a partial
  // batch it changes neither the verdict nor standard error.
  p.seals[0].ledger = forge::PackSeal::LedgerState::kNotInPack;
  expectRun(f.run(f.pack(p)),
            "2 batch(es) verified, 3 play(s) recounted, 1 seal(s) checked\n"
            "line 7  R-1  5 plays  5.000 units  0.13 KZT\n"
            "PARTIAL\n",
            "partial: batch 2 (device dev-1, sequence 11): contributions taken as declared, not recounted\n", 9);

  EvidencePack pending;
  pending.seals[0].ledger = forge::PackSeal::LedgerState::kNotInPack;
  // The copy brings batch 2's 2 plays with it, so 5 + 2 = 7 are recounted. It gets its own id and
  // a receive day one day later, which the only seal, for 2024-05-01, does not cover. Both pending
  // reasons are printed, the batch before the seal.
  pending.batches.push_back(pending.batches[1]);
  pending.batches[2].id = 3;
  pending.batches[2].day = "2024-05-02";
  pending.batches[2].receivedAt = "2024-05-02T01:00:00.000000Z";
  pending.batches[2].tier = "native";
  expectRun(f.run(f.pack(pending)),
            "3 batch(es) verified, 7 play(s) recounted, 1 seal(s) checked\n"
            "line 7  R-1  5 plays  5.000 units  0.13 KZT\n"
            "PENDING_LEDGER\n",
            "pending: batch 3: the receive day 2024-05-02 is not sealed yet\n"
            "pending: seal 2024-05-01: no ledger proof in the pack yet\n",
            6);
}

TEST(EvidenceCommand, TrueUpLineIsPartial) {
  Fixture f;
  EvidencePack p;
  // The printed figures are scaled: 150 tiyn shows as 1.50 KZT and 2000 thousandths as 2.000
  // units. The line is shown as declared, with the note on both streams.
  p.lines = {R"({"accrual_id":8,"kind":"impression","trueup":true,"source_ref":"R-2","amount_tiyn":150,"model":"M",
                 "evidence":[{"approval":"X","tier":"mtls","plays":2,"units_milli":2000}]})"};
  const std::string note = "a true-up line is the difference to earlier lines of its month and is not recomputed here";
  expectRun(f.run(f.pack(p)),
            "2 batch(es) verified, 5 play(s) recounted, 1 seal(s) checked\n"
            "line 8  R-2  2 plays  2.000 units  1.50 KZT  (" +
                note +
                ")\n"
                "PARTIAL\n",
            "partial: line 8 (R-2): " + note + "\n", 9);
}

TEST(EvidenceCommand, PackWithoutLines) {
  Fixture f;
  EvidencePack p;
  // With no lines only the summary and the verdict are printed; an empty list is not a failure,
  // and the batches and the seal are still checked.
  p.lines.clear();
  expectRun(f.run(f.pack(p)), "2 batch(es) verified, 5 play(s) recounted, 1 seal(s) checked\nOK\n", "", 0);
}

}  // namespace
