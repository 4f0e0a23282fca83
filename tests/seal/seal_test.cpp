// Daily stats seals: the signed seal, and the ledger record that the seal
// command and evidence packs both read and check.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "ledger/merkle.h"
#include "platform/encoding.h"
#include "seal/ledger_record.h"
#include "seal/seal_file.h"
#include "seal/stats_seal.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace seal {
namespace {

using forge::Pki;

const platform::Instant kAt = forge::At("2025-03-05T00:00:00Z");

// The tests compare this text byte for byte with the verified content, and the messages expected
// in Checks quote its day, so changing 2025-03-01 here means changing them too.
const std::string kBody = R"({"v":1,"env":"prod","day":"2025-03-01","batch_count":2,"record_count":10,)"
                          R"("root":"0000000000000000000000000000000000000000000000000000000000000001",)"
                          R"("prev_seal_sha256":"0000000000000000000000000000000000000000000000000000000000000002"})";

// Embeds the intermediate and the signer's certificate but not the root, which the tests hand to
// the verifier as their pool. Passing another signer changes the certificate alone and leaves the
// content as it was.
std::string signedBy(const std::string& content, const forge::Cert& signer = Pki().status) {
  forge::SignedDataSpec spec;
  spec.content = content;
  spec.certs = {Pki().intermediate, signer};
  spec.signers = {forge::Signer{.cert = signer}};
  return forge::SignedData(spec);
}

TEST(StatsSeal, ReturnsTheStrictBodyAndTheSignedOctets) {
  const pki::Pool roots = forge::PoolOf({Pki().root});
  auto s = VerifyStatsSeal(signedBy(kBody), roots, kAt);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Content, kBody);
  EXPECT_EQ(s->Body.Day, "2025-03-01");
  EXPECT_EQ(s->Body.BatchCount, 2);

  // The signature is good here, so the refusal has to come from the body: v is 1, but the day,
  // counts and hashes are absent.
  auto bad = VerifyStatsSeal(signedBy(R"({"v":1})"), roots, kAt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "stats seal body: not a version 1 stats seal");

  // Same body as the accepted seal with only the signer swapped, so the message must come from the
  // certificate and not from the content.
  auto unsigned_ = VerifyStatsSeal(signedBy(kBody, Pki().approval), roots, kAt);
  ASSERT_FALSE(unsigned_);
  EXPECT_EQ(unsigned_.error().message(), "the signer's certificate does not carry the status signing usage");
}

// Parse errors and decode errors come back through the same Status. The last part of the Where
// path, ledgerFile, is the name the decoder's messages give the record.
platform::Status readRecord(std::string_view text, LedgerRecord& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  return DecodeLedgerRecord(*doc, json::Where{"evidence.ledgerFile"}, out);
}

TEST(LedgerRecord, NullOrAbsentProofIsPending) {
  for (const char* text : {R"({"day":"2024-05-02","proof":null})", R"({"day":"2024-05-02"})"}) {
    LedgerRecord r;
    ASSERT_TRUE(readRecord(text, r)) << text;
    EXPECT_FALSE(r.Proof.has_value()) << text;
  }
  LedgerRecord r;
  // The capital P still fills Proof, so the member name matches regardless of case. A proof with
  // just a day and a leaf kind decodes without error; the other fields are not demanded at this
  // stage.
  ASSERT_TRUE(readRecord(R"({"Proof":{"day":"2024-05-02","leaf":{"kind":"stats_seal"}}})", r));
  ASSERT_TRUE(r.Proof.has_value());
  EXPECT_EQ(r.Proof->Leaf.Kind, "stats_seal");
}

// The same record read on its own (a pack's ledger file) and as the "ledger"
// member of a seal file.
TEST(LedgerRecord, DecoderMessages) {
  struct Case {
    const char* text;
    const char* alone;
    const char* inSealFile;
  };
  // Inside a seal file the member path gains the prefix "ledger.", while the name after "of"
  // stays: "digest" of ledgerFile becomes "ledger.digest" of ledgerFile. The array case differs
  // because the record itself has the wrong kind there, so the message names its parent, sealFile.
  for (const Case& c : std::vector<Case>{
           {"[1]", "json: ledgerFile: expected an object, found an array",
            "json: member \"ledger\" of sealFile: expected an object, found an array"},
           {R"({"digest":1})", "json: member \"digest\" of ledgerFile: expected a string, found a number",
            "json: member \"ledger.digest\" of ledgerFile: expected a string, found a number"},
           {R"({"proof":"x"})", "json: member \"proof\" of ledgerFile: expected an object, found a string",
            "json: member \"ledger.proof\" of ledgerFile: expected an object, found a string"},
           {R"({"proof":{"index":"1"}})", "json: member \"proof.index\" of Proof: expected an integer, found a string",
            "json: member \"ledger.proof.index\" of Proof: expected an integer, found a string"},
       }) {
    LedgerRecord r;
    platform::Status alone = readRecord(c.text, r);
    ASSERT_FALSE(alone) << c.text;
    EXPECT_EQ(alone.error().message(), c.alone) << c.text;

    const std::string file = std::string(R"({"ledger":)") + c.text + "}";
    auto doc = json::Parse(file);
    ASSERT_TRUE(doc);
    SealFile f;
    platform::Status nested = DecodeSealFile(*doc, json::Where{"main.sealFile"}, f);
    ASSERT_FALSE(nested) << file;
    EXPECT_EQ(nested.error().message(), c.inSealFile) << file;
  }
}

// A ledger day of two leaves whose second is the seal, and its record.
LedgerRecord recordFor(const StatsSeal& sealed) {
  // Takes index 0, so the seal is leaf 1 and its proof needs this leaf's hash to reach the root.
  const ledger::Leaf other{.Kind = "issued",
                           .ApprovalNumber = "VA-1",
                           .ManifestSHA256 = std::string(64, 'b'),
                           .SignedAt = "2025-03-02T09:00:00Z"};
  // Subject and SHA256 tie the leaf to the seal, through the day in the body and the hash of the
  // exact signed octets. Checks breaks each tie in turn.
  const ledger::Leaf leaf{.Kind = "stats_seal",
                          .Subject = "stats:" + sealed.Body.Day,
                          .SHA256 = crypto::Sha256Hex(sealed.Content),
                          .Time = "2025-03-02T00:10:00Z"};
  // The order is part of the proof: the position of the seal's hash must agree with Index and with
  // the argument of PathOf below.
  const std::vector<std::string> hashes = {other.Hash(), leaf.Hash()};
  const std::string root = ledger::Root(hashes);
  const std::string anchor = crypto::Sha256("anchor of 2025-03-02");
  LedgerRecord r{.Day = "2025-03-02", .Status = "anchored", .Digest = ledger::Digest(anchor, root)};
  // Day and Digest are copied from the record, so the two sides agree until a case in Checks
  // changes the record's.
  r.Proof = ledger::Proof{.V = 1,
                          .Day = r.Day,
                          .Leaf = leaf,
                          .LeafSHA256 = platform::HexEncode(leaf.Hash()),
                          .Index = 1,
                          .LeafCount = 2,
                          .Path = ledger::PathOf(hashes, 1),
                          .MerkleRoot = platform::HexEncode(root),
                          .AnchorSHA256 = platform::HexEncode(anchor),
                          .Digest = r.Digest};
  return r;
}

TEST(LedgerRecord, Checks) {
  auto sealed = VerifyStatsSeal(signedBy(kBody), forge::PoolOf({Pki().root}), kAt);
  ASSERT_TRUE(sealed) << sealed.error().message();
  struct Case {
    const char* name;
    std::function<void(LedgerRecord&, StatsSeal&)> change;
    const char* message;  // "" when the record proves the seal
  };
  // Each case after the first alters one thing in a matching pair. Changing Body.Day leaves
  // Content, and with it the leaf hash, intact, so the check gets as far as comparing the
  // subjects.
  const std::vector<Case> cases = {
      {"as made", [](LedgerRecord&, StatsSeal&) {}, ""},
      {"record day", [](LedgerRecord& r, StatsSeal&) { r.Day = "2025-03-03"; },
       "the proof is not for the ledger day and digest the file names"},
      {"record digest", [](LedgerRecord& r, StatsSeal&) { r.Digest[0] ^= 1; },
       "the proof is not for the ledger day and digest the file names"},
      {"leaf kind", [](LedgerRecord& r, StatsSeal&) { r.Proof->Leaf.Kind = "inspection"; },
       "the ledger leaf is not the hash of this seal"},
      {"another seal's content", [](LedgerRecord&, StatsSeal& s) { s.Content += " "; },
       "the ledger leaf is not the hash of this seal"},
      {"subject of the signed day", [](LedgerRecord&, StatsSeal& s) { s.Body.Day = "2025-03-09"; },
       R"(the proof is for "stats:2025-03-01", not "stats:2025-03-09")"},
      {"path", [](LedgerRecord& r, StatsSeal&) { r.Proof->Path.clear(); }, "the path does not lead to merkle_root"},
  };
  for (const Case& c : cases) {
    StatsSeal s = *sealed;
    // Must be built before the change is applied. Built afterwards, the record would hash the
    // altered content, and the case with the extra space would no longer fail.
    LedgerRecord r = recordFor(s);
    c.change(r, s);
    platform::Status got = CheckLedgerRecord(r, s);
    // An empty message marks the case that must succeed. In the other branch ASSERT_FALSE leaves
    // the test before error() could be read from a success.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace seal
