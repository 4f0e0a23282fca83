// The "seal" command as a user runs it: a signed daily stats seal, an
// optional batch proof, and the seal's own ledger proof.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cmd/command_fixture.h"
#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "ledger/merkle.h"
#include "platform/encoding.h"
#include "pop/seal.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"
#include "support/forge_seal.h"

namespace {

using cmdtest::kUsage;
using cmdtest::Outcome;
using cmdtest::runVerifier;
using forge::Pki;

const std::string kDay = "2025-03-09";
const std::string kAt = "2025-03-10T12:00:00Z";
const std::string kPrev = crypto::Sha256Hex("seal of 2025-03-08");
const std::string kPending = "the ledger day that holds the seal is not digested yet; fetch the seal again later\n";

std::string marshal(const jcs::Value& v) { return jcs::Marshal(v).value(); }

std::string signedBy(const std::string& content, const forge::Cert& signer) {
  forge::SignedDataSpec spec;
  spec.content = content;
  spec.certs = {Pki().intermediate, signer};
  spec.signers = {forge::Signer{.cert = signer}};
  return forge::SignedData(spec);
}

// Three batches of one day, the seal over them signed by the status key, the
// proof of the second batch, and a ledger day (by default the day after)
// whose leaves hold the seal.
struct Seal {
  cmdtest::Scratch dir;
  std::string roots = dir.write("root.pem", Pki().root.pem());
  std::vector<pop::BatchRow> rows;
  std::string root;       // hex
  std::string body;       // the canonical, signed body
  std::string signature;  // base64 of the signed seal
  ledger::Inputs ledgerDay;
  std::size_t sealLeaf = 0;  // the seal's place among the ledger day's leaves

  explicit Seal(const std::string& ledgerDate = "2025-03-10") {
    for (std::int64_t i = 0; i < 3; ++i)
      rows.push_back(pop::BatchRow{41 + i, "screen-0007", 10 + i, crypto::Sha256Hex("batch " + std::to_string(i)),
                                   forge::At("2025-03-09T06:00:00.123456Z")});
    root = forge::RowsRoot(rows);
    body = marshal(forge::SealBody(
        {.env = "test", .day = kDay, .batchCount = 3, .recordCount = 120, .root = root, .prevSealSHA256 = kPrev}));
    signature = platform::Base64StdEncode(signedBy(body, Pki().status));

    ledger::Leaf seal{.Kind = "stats_seal",
                      .Subject = "stats:" + kDay,
                      .SHA256 = crypto::Sha256Hex(body),
                      .Time = ledgerDate + "T00:05:00Z"};
    ledger::Leaf issued{.Kind = "issued",
                        .ApprovalNumber = "KZ-2025-000001",
                        .ManifestSHA256 = crypto::Sha256Hex("m1"),
                        .SignedAt = ledgerDate + "T09:00:00Z"};
    ledger::Leaf other = issued;
    other.ApprovalNumber = "KZ-2025-000002";
    other.SignedAt = ledgerDate + "T10:00:00Z";
    ledgerDay = ledger::NewInputs(ledgerDate, R"({"day":")" + ledgerDate + R"("})", {issued, seal, other}).value();
    while (ledgerDay.Leaves[sealLeaf].Kind != "stats_seal") ++sealLeaf;
  }

  ledger::Proof proof() const { return ledger::ProofOf(ledgerDay, sealLeaf); }

  std::string ledgerJSON(const ledger::Proof& p, const std::string& status = "anchored") const {
    return marshal(jcs::Map{
        {"day", ledgerDay.Day}, {"status", status}, {"digest", ledgerDay.Digest}, {"proof", ledger::ProofJSON(p)}});
  }
  std::string ledgerJSON() const { return ledgerJSON(proof()); }

  // A seal file around the parts given as JSON texts.
  std::string file(const std::string& ledgerText, const std::string& bodyText, const std::string& day = kDay,
                   const std::string& sig = "") const {
    return dir.write("seal.json", R"({"day":")" + day + R"(","body":)" + bodyText + R"(,"signature":")" +
                                      (sig.empty() ? signature : sig) + R"(","ledger":)" + ledgerText + "}");
  }
  std::string file(const std::string& ledgerText) const { return file(ledgerText, body); }
  std::string file() const { return file(ledgerJSON()); }

  jcs::Map batchProofMap(std::size_t index = 1) const { return forge::BatchProof(kDay, rows, index); }
  std::string batchProof(const jcs::Map& m) const { return dir.write("batch.json", marshal(m)); }
  std::string batchProof() const { return batchProof(batchProofMap()); }

  Outcome run(const std::string& seal, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"seal", seal, "--ca", roots, "--at", kAt};
    args.insert(args.end(), extra.begin(), extra.end());
    return runVerifier(args);
  }

  std::string dayLine() const {
    return "OK day 2025-03-09, 3 batch(es), 120 record(s), root " + root + ", previous seal " + kPrev + "\n";
  }
  std::string ledgerLine(const std::string& status = "anchored") const {
    const ledger::Proof p = proof();
    return "OK the seal is leaf " + std::to_string(p.Index + 1) + " of 3 on ledger day " + ledgerDay.Day + ", digest " +
           ledgerDay.Digest + " (" + status + "); check the Bitcoin block with: velmo-verify ledger --day " +
           ledgerDay.Day + " ...\n";
  }
};

const std::string kBatchLine = "OK batch 42 (sequence 11) is in the seal, place 2 of 3\n";

void expectRun(const Outcome& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

TEST(SealCommand, PassesWithBatchAndLedgerProof) {
  Seal s;
  const std::string file = s.file();
  const std::string batch = s.batchProof();
  expectRun(s.run(file, {"--batch-proof", batch}), s.dayLine() + kBatchLine + s.ledgerLine(), "", 0);
  // Options in any order; the ledger day is the day after the sealed one, and
  // that is how it should be: only the leaf's subject names the sealed day.
  expectRun(runVerifier({"seal", "--batch-proof", batch, "--at", kAt, "--ca", s.roots, file}),
            s.dayLine() + kBatchLine + s.ledgerLine(), "", 0);
  // An empty "--batch-proof" is no batch proof.
  expectRun(s.run(file, {"--batch-proof", ""}), s.dayLine() + s.ledgerLine(), "", 0);
  expectRun(s.run(file), s.dayLine() + s.ledgerLine(), "", 0);
}

TEST(SealCommand, LedgerDayAndStatusAreTakenAsTheyStand) {
  for (const char* ledgerDate : {"2025-03-09", "2025-04-30"}) {
    Seal s(ledgerDate);
    expectRun(s.run(s.file()), s.dayLine() + s.ledgerLine(), "", 0);
  }
  Seal s;
  for (const std::string status : {"", "pending", "anything at all"}) {
    expectRun(s.run(s.file(s.ledgerJSON(s.proof(), status))), s.dayLine() + s.ledgerLine(status), "", 0);
  }
}

TEST(SealCommand, ReadableBodyMustBeTheSignedBody) {
  Seal s;
  // Members reordered and white space added: the same canonical body.
  const std::string reordered = "{\n  \"prev_seal_sha256\": \"" + kPrev + "\",\n  \"root\" : \"" + s.root +
                                "\",\n  \"record_count\": 120, \"batch_count\": 3,\n  \"day\": \"" + kDay +
                                "\", \"env\": \"test\", \"v\": 1\n}";
  expectRun(s.run(s.file(s.ledgerJSON(), reordered)), s.dayLine() + s.ledgerLine(), "", 0);
  // An escape that stands for a plain letter is written plainly in canonical form.
  std::string escaped = s.body;
  escaped.replace(escaped.find("\"test\""), 6, "\"t\\u0065st\"");
  expectRun(s.run(s.file(s.ledgerJSON(), escaped)), s.dayLine() + s.ledgerLine(), "", 0);

  const std::string notSigned = "BAD_SEAL\n";
  const std::string detail = "the body in the file is not the body that was signed\n";
  std::string oneDigit = s.body;
  oneDigit.replace(oneDigit.find("120"), 3, "121");
  for (const std::string& body : {oneDigit, std::string("null"), std::string("\"x\""), std::string("[]"),
                                  std::string("{}"), std::string(R"({"v":1,"v":1})")}) {
    SCOPED_TRACE(body);
    expectRun(s.run(s.file(s.ledgerJSON(), body)), notSigned, detail, 2);
  }
  // No body at all.
  const std::string noBody =
      s.dir.write("nobody.json", R"({"day":")" + kDay + R"(","signature":")" + s.signature + R"(","ledger":null})");
  expectRun(s.run(noBody), notSigned, detail, 2);
  // A later "body" wins, as every other repeated member does.
  const std::string twice = s.dir.write("twice.json", R"({"day":")" + kDay + R"(","body":{},"BODY":)" + s.body +
                                                          R"(,"signature":")" + s.signature + R"(","ledger":null})");
  expectRun(s.run(twice), s.dayLine() + "PENDING_LEDGER\n", kPending, 6);

  // A signed body that is not itself canonical can never match its readable copy.
  const std::string spaced = "{ " + s.body.substr(1);
  const std::string sig = platform::Base64StdEncode(signedBy(spaced, Pki().status));
  expectRun(s.run(s.file("null", spaced, kDay, sig)), notSigned, detail, 2);

  expectRun(s.run(s.file(s.ledgerJSON(), s.body, "2025-03-08")), notSigned,
            "the file is for 2025-03-08, the signed seal is for 2025-03-09\n", 2);
}

TEST(SealCommand, SignatureRefusals) {
  Seal s;
  struct Case {
    std::string name, signature, detail;
  } cases[] = {
      {"not a signed document", platform::Base64StdEncode("hello"), ""},
      {"signed by an approval key", platform::Base64StdEncode(signedBy(s.body, Pki().approval)),
       "the signer's certificate does not carry the status signing usage"},
      {"content not a seal body", platform::Base64StdEncode(signedBy(R"({"v":1})", Pki().status)),
       "stats seal body: not a version 1 stats seal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = s.run(s.file(s.ledgerJSON(), s.body, kDay, c.signature));
    EXPECT_EQ(r.out, "BAD_SEAL\n");
    EXPECT_EQ(r.status, 2);
    if (c.detail.empty()) {
      EXPECT_EQ(r.err.rfind("unreadable list: ", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.detail + "\n");
    }
  }
  // The chain is judged at "--at": before the intermediate's validity, and
  // under roots that are not the seal's.
  expectRun(runVerifier({"seal", s.file(), "--ca", s.roots, "--at", "2019-06-01T00:00:00Z"}), "BAD_SEAL\n",
            "certificate chain: certificate is not yet valid\n", 2);
  const std::string other = s.dir.write("other.pem", Pki().otherRoot.pem());
  expectRun(runVerifier({"seal", s.file(), "--ca", other, "--at", kAt}), "BAD_SEAL\n",
            "certificate chain: unable to get local issuer certificate\n", 2);
  // A signature that is not base64 leaves the file undecodable, like any
  // member of the wrong form.
  // A text cut inside a group of four is wrong where that group starts; a lone
  // "=" where "==" is due, at the end of the text.
  for (const auto& [signature, offset] : std::vector<std::pair<std::string, std::size_t>>{
           {"MIIB!!==", 4}, {s.signature.substr(0, 43), 40}, {"MIIB=", 4}, {"MIIBAA=", 7}}) {
    const std::string path = s.file(s.ledgerJSON(), s.body, kDay, signature);
    expectRun(s.run(path), "",
              "velmo-verify: " + path + ": json: member \"signature\" of sealFile: invalid base64 at byte " +
                  std::to_string(offset) + "\n",
              64);
  }
  // Line breaks inside the base64 text are skipped.
  std::string wrapped = s.signature;
  for (std::size_t i = 64; i < wrapped.size(); i += 66) wrapped.insert(i, "\\n");
  expectRun(s.run(s.file(s.ledgerJSON(), s.body, kDay, wrapped)), s.dayLine() + s.ledgerLine(), "", 0);
}

TEST(SealCommand, BatchProofRefusalsFollowTheDayLine) {
  Seal s;
  const std::string file = s.file();
  auto run = [&](jcs::Map m) { return s.run(file, {"--batch-proof", s.batchProof(m)}); };
  const std::string bad = s.dayLine() + "BAD_BATCH_PROOF\n";

  jcs::Map m = s.batchProofMap();
  m["day"] = "2025-03-08";
  expectRun(run(m), bad, "the proof is for 2025-03-08, the seal is for 2025-03-09\n", 2);

  for (const char* when : {"2025-03-09T11:00:00.123456+05:00", "2025-03-09T06:00:00.123Z", ""}) {
    m = s.batchProofMap();
    m["received_at"] = when;
    expectRun(run(m), bad, "received_at is not a UTC time with microseconds\n", 2);
  }
  m = s.batchProofMap();
  std::string upper = s.root;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m["root"] = upper;
  expectRun(run(m), bad, "the proof is for another root than the seal's\n", 2);

  m = s.batchProofMap();
  m["owner"] = "screen-0008";
  expectRun(run(m), bad, "the path does not lead from the batch to the root\n", 2);
  // The proof of another row under the stated index still leads to the root:
  // the index is only printed.
  m = s.batchProofMap(2);
  m["index"] = 0;
  expectRun(run(m), s.dayLine() + "OK batch 43 (sequence 12) is in the seal, place 1 of 3\n" + s.ledgerLine(), "", 0);
  std::string huge = marshal(m);
  huge.replace(huge.find(R"("index":0)"), 9, R"("index":9223372036854775807)");
  expectRun(s.run(file, {"--batch-proof", s.dir.write("huge.json", huge)}),
            s.dayLine() + "OK batch 43 (sequence 12) is in the seal, place 9223372036854775808 of 3\n" + s.ledgerLine(),
            "", 0);
}

TEST(SealCommand, PendingLedgerAfterTheOkLines) {
  Seal s;
  const std::string batch = s.batchProof();
  const std::string proofNull = R"({"day":"2025-03-10","status":"open","digest":"","proof":null})";
  for (const std::string& ledgerText : {std::string("null"), proofNull, std::string("{}")}) {
    SCOPED_TRACE(ledgerText);
    expectRun(s.run(s.file(ledgerText)), s.dayLine() + "PENDING_LEDGER\n", kPending, 6);
    expectRun(s.run(s.file(ledgerText), {"--batch-proof", batch}), s.dayLine() + kBatchLine + "PENDING_LEDGER\n",
              kPending, 6);
  }
  // No "ledger" member at all.
  const std::string absent = s.dir.write(
      "absent.json", R"({"day":")" + kDay + R"(","body":)" + s.body + R"(,"signature":")" + s.signature + "\"}");
  expectRun(s.run(absent), s.dayLine() + "PENDING_LEDGER\n", kPending, 6);
}

TEST(SealCommand, LedgerProofRefusals) {
  Seal s;
  const std::string bad = s.dayLine() + "BAD_LEDGER_PROOF\n";
  const std::string notForDay = "the proof is not for the ledger day and digest the file names\n";
  const std::string notThisSeal = "the ledger leaf is not the hash of this seal\n";

  ledger::Proof p = s.proof();
  p.Day = "2025-03-11";
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, notForDay, 2);
  p = s.proof();
  p.Digest = crypto::Sha256Hex("another day");
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, notForDay, 2);
  // The record's digest in capitals is another text.
  std::string upper = s.ledgerDay.Digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string record = marshal(jcs::Map{
      {"day", s.ledgerDay.Day}, {"status", "anchored"}, {"digest", upper}, {"proof", ledger::ProofJSON(s.proof())}});
  expectRun(s.run(s.file(record)), bad, notForDay, 2);

  // The proof of another leaf of the same day, and a seal leaf of another seal.
  std::size_t issued = s.sealLeaf == 0 ? 1 : 0;
  expectRun(s.run(s.file(s.ledgerJSON(ledger::ProofOf(s.ledgerDay, issued)))), bad, notThisSeal, 2);
  p = s.proof();
  p.Leaf.SHA256 = crypto::Sha256Hex("another seal");
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, notThisSeal, 2);
  p = s.proof();
  p.Leaf.Kind = "Stats_seal";
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, notThisSeal, 2);

  // The right leaf hash under another day's subject.
  p = s.proof();
  p.Leaf.Subject = "stats:2025-03-08";
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, "the proof is for \"stats:2025-03-08\", not \"stats:2025-03-09\"\n",
            2);
  // The leaf changed after its hash was taken, a broken path, a wrong anchor.
  p = s.proof();
  p.Leaf.Time = "2025-03-10T00:06:00Z";
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, "leaf_sha256 does not match the leaf\n", 2);
  p = s.proof();
  p.Path[0].Side = p.Path[0].Side == "left" ? "right" : "left";
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, "the path does not lead to merkle_root\n", 2);
  p = s.proof();
  p.AnchorSHA256 = crypto::Sha256Hex("another anchor");
  expectRun(s.run(s.file(s.ledgerJSON(p))), bad, "digest does not match the anchor and the root\n", 2);

  // With a batch proof, both OK lines come first.
  expectRun(s.run(s.file(s.ledgerJSON(ledger::ProofOf(s.ledgerDay, issued))), {"--batch-proof", s.batchProof()}),
            s.dayLine() + kBatchLine + "BAD_LEDGER_PROOF\n", notThisSeal, 2);
}

TEST(SealCommand, UsageErrors) {
  Seal s;
  const std::string file = s.file();
  const std::vector<std::vector<std::string>> lines = {
      {"seal"},
      {"seal", file},
      {"seal", file, "--ca", ""},
      {"seal", "--ca", s.roots},
      {"seal", file, "--ca", s.roots, "--at"},
      {"seal", file, "--ca"},
      {"seal", file, "--ca", s.roots, "--batch-proof"},
      {"seal", file, "--ca", s.roots, "--at", "2025-03-10"},
      {"seal", file, "--ca", s.roots, "--at", "2025-03-10T12:00:00"},
      // A bad "--at" is refused even when a later one would do.
      {"seal", file, "--ca", s.roots, "--at", "yesterday", "--at", kAt},
      {"seal", file, file, "--ca", s.roots},
      {"seal", "", "--ca", s.roots},
      // A misspelt option is a file name, and so a second seal file.
      {"seal", file, "--ca", s.roots, "--batchproof", s.batchProof()},
      {"seal", file, "--ca", s.roots, "-at", kAt},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    expectRun(runVerifier(args), "", std::string(kUsage), 64);
  }
  // The misspelt option alone is the seal file.
  expectRun(runVerifier({"seal", "--batch-prof", "--ca", s.roots}), "",
            "velmo-verify: open --batch-prof: no such file or directory\n", 64);
  // A repeated option keeps its last value; a value may look like an option.
  expectRun(runVerifier({"seal", file, "--ca", "--at", "--ca", s.roots, "--at", "2019-01-01T00:00:00Z", "--at",
                         "2025-03-10T17:00:00+05:00"}),
            s.dayLine() + s.ledgerLine(), "", 0);
}

TEST(SealCommand, UnreadableInputs) {
  Seal s;
  const std::string file = s.file();
  const std::string keyOnly = s.dir.write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  expectRun(runVerifier({"seal", file, "--ca", keyOnly}), "", "velmo-verify: no root certificate in " + keyOnly + "\n",
            64);
  const std::string missing = s.dir.path("missing.json");
  expectRun(s.run(missing), "", "velmo-verify: open " + missing + ": no such file or directory\n", 64);

  struct Case {
    std::string text, message;
  } cases[] = {
      {"{", "unexpected end of JSON input"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"[]", "json: sealFile: expected an object, found an array"},
      {R"({"day":7})", "json: member \"day\" of sealFile: expected a string, found a number"},
      {R"({"signature":true})", "json: member \"signature\" of sealFile: expected base64 text, found true or false"},
      {R"({"ledger":"later"})", "json: member \"ledger\" of sealFile: expected an object, found a string"},
      {R"({"ledger":{"digest":1}})", "json: member \"ledger.digest\" of ledgerFile: expected a string, found a number"},
      {R"({"Ledger":{"proof":{"index":"1"}}})",
       "json: member \"ledger.proof.index\" of Proof: expected an integer, found a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = s.dir.write("broken.json", c.text);
    expectRun(s.run(path), "", "velmo-verify: " + path + ": " + c.message + "\n", 64);
  }

  // The batch proof is read after the day line.
  expectRun(s.run(file, {"--batch-proof", missing}), s.dayLine(),
            "velmo-verify: open " + missing + ": no such file or directory\n", 64);
  const std::string brokenBatch = s.dir.write("batch-broken.json", R"({"batch_id":"42"})");
  expectRun(s.run(file, {"--batch-proof", brokenBatch}), s.dayLine(),
            "velmo-verify: " + brokenBatch +
                ": json: member \"batch_id\" of BatchProof: expected an integer, found a string\n",
            64);
}

}  // namespace
