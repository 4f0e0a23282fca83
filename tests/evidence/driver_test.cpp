// The pack verification end to end, over packs forged valid and then changed
// in one place each.
#include "evidence/driver.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "platform/encoding.h"
#include "platform/quote.h"
#include "support/forge_pack.h"
#include "support/temp_path.h"

namespace evidence {
namespace {

using forge::EvidencePack;
using forge::kApprovalA;
using forge::kApprovalB;

// The instant handed to Verify as its time argument. It is parsed from the text the pack helpers
// use as the pack's own time, so outcomes do not depend on the clock of the machine running the
// tests.
const platform::Instant kAt = forge::At(forge::kPackAtText);
// How failure messages name batch 1 of a default pack. Cases that change batches[0] build their
// expected text on it, so a new default device or sequence in the helper has to be followed here.
const std::string kL1 = "batch 1 (device dev-1, sequence 10)";

// X509_dup gives the pool a certificate of its own to free. Handing over the raw pointer of the
// shared root in forge::Pki() instead would have two owners free the same object.
pki::Pool Roots() {
  std::vector<crypto::X509Ptr> certs;
  certs.emplace_back(X509_dup(forge::Pki().root.get()));
  return pki::Pool(std::move(certs));
}

// The same name gives the same path each time; NotAZipFile relies on this when it asks for
// absent.zip twice, once to verify it and once to build the expected message.
std::string PathFor(const std::string& name) { return support::TempPath(name).string(); }

// Writes the pack, then verifies the file just written against the good root. Calls that give no
// name share pack.zip, so a later run in the same test replaces the file of the earlier one.
platform::Result<Result> RunPack(const EvidencePack& p, const std::string& name = "pack.zip") {
  return Verify(p.Write(PathFor(name)), Roots(), kAt);
}

// Turns a result into one comparable string: "passed", or the "CODE: detail" text of the error,
// which is the form Case::expected is written in.
std::string Outcome(const platform::Result<Result>& r) { return r ? "passed" : evidence::Describe(r.error()); }

// The baseline for the rest of the file: the other tests start from this same default pack and
// change it, so if this one fails, look here before reading their failures. Batch 1 gives 3 plays
// and batch 2 gives 2, all in one hour for one approval, hence a single cell holding 5.
TEST(Verify, ValidPack) {
  EvidencePack p;
  platform::Result<Result> r = RunPack(p);
  ASSERT_TRUE(r) << Outcome(r);
  EXPECT_EQ(r->Batches, 2);
  EXPECT_EQ(r->Plays, 5);
  EXPECT_EQ(r->Seals, 1);
  EXPECT_TRUE(r->Partial.empty());
  EXPECT_TRUE(r->Pending.empty());
  EXPECT_EQ(Summary(*r), "line 7  R-1  5 plays  5.000 units  0.13 KZT\n");
  EXPECT_EQ(r->Hours.size(), 1u);
  EXPECT_EQ((r->Hours.at({"2024-05-01T10:00:00Z", kApprovalA})), 5);
}

TEST(Verify, RootOfRowsInOrder) {
  // With no rows the root is the digest of the empty string, not an empty text or an error.
  EXPECT_EQ(RootOf({}), crypto::Sha256Hex(""));
  const CheckedRow a = CheckedRow::Of({1, "dev-1", 10, std::string(64, 'a'), {1714564800, 0}});
  const CheckedRow b = CheckedRow::Of({2, "dev-1", 11, std::string(64, 'b'), {1714564800, 0}});
  // A single row is its own root: its hash is only written in hex, with no further hashing on top.
  EXPECT_EQ(RootOf({a}), platform::HexEncode(a.row.Hash()));
  // Swapping two rows changes the root, so whoever computes a root must keep the rows in the
  // agreed order.
  EXPECT_NE(RootOf({a, b}), RootOf({b, a}));
}

// One change to a valid pack, one failure: the cases follow the order of the
// checks, so each also shows that the checks before it passed.
struct Case {
  // Printed when the case fails, to tell the table entries apart, since they share one check.
  std::string what;
  // Edits made directly on the pack happen before it is written and signed, so they are covered by
  // the signatures. Edits that must break a signature go through Tamper instead.
  std::function<void(EvidencePack&)> change;
  std::string expected;  // "CODE: detail"; a trailing "*" matches any rest
};

// Each case starts from a fresh default pack, so changes never add up from one case to the next.
// The checks are EXPECT, not ASSERT, so one failing case does not hide those after it.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EvidencePack p;
    c.change(p);
    const std::string got = Outcome(RunPack(p));
    // The star itself is cut off by size() - 1 and the rest is matched as a prefix. This suits
    // messages whose tail comes from a lower layer or holds a computed digest.
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.what << ": " << got;
    else EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Installs a hook that edits the finished zip members, after manifest and batches were signed.
// There is a single hook per pack: a second call replaces the first, so a case that needs two
// edits must make both in one function.
void Tamper(EvidencePack& p, std::function<void(std::vector<forge::ZipMember>&)> f) { p.tamper = std::move(f); }

// A signer with the status usage and a long validity, issued under the other root. The issuer is
// what sets it apart, so a refusal shows that the chain to the given root is being checked.
forge::Cert StrangerSigner() {
  // Static, so the key and certificate are made once, on the first call, and shared by the cases
  // that need a foreign signer.
  static const forge::Cert cert = forge::MakeCert({.commonName = "Stranger status signer",
                                                   .usages = {forge::kStatusUsage},
                                                   .notBefore = forge::At("2024-01-01T00:00:00Z"),
                                                   .notAfter = forge::At("2030-01-01T00:00:00Z")},
                                                  &forge::Pki().otherRoot);
  return cert;
}

// The cases walk the first checks in order: the manifest is present, the signature is present, its
// signer chains to the root, its content equals manifest.json, and then the format and the members
// of the manifest are judged.
TEST(Verify, PackAndManifestFailures) {
  ExpectCases({
      {"no manifest", [](EvidencePack& p) { Tamper(p, [](auto& m) { forge::Remove(m, "manifest.json"); }); },
       "BAD_MANIFEST: manifest.json is not in the pack"},
      {"no manifest and no signature",  // the two are read side by side
       [](EvidencePack& p) {
         // With both members gone the missing manifest is what gets reported, whichever of the two
         // reads ends first.
         Tamper(p, [](auto& m) {
           forge::Remove(m, "manifest.json");
           forge::Remove(m, "manifest.p7s");
         });
       },
       "BAD_MANIFEST: manifest.json is not in the pack"},
      {"no signature", [](EvidencePack& p) { Tamper(p, [](auto& m) { forge::Remove(m, "manifest.p7s"); }); },
       "BAD_SIGNATURE: manifest.p7s is not in the pack"},
      {"signed under another root, and more wrong besides",
       [](EvidencePack& p) {
         // The format set on the next line is unknown as well, yet the signature is reported:
         // nothing in a manifest is judged before its signer is accepted.
         p.signer = StrangerSigner();
         p.set["format"] = R"("velmo.evidence/2")";
       },
       "BAD_SIGNATURE: manifest.p7s: *"},
      {"signature is not signed data",
       [](EvidencePack& p) { Tamper(p, [](auto& m) { forge::Replace(m, "manifest.p7s", "not der"); }); },
       "BAD_SIGNATURE: manifest.p7s: *"},
      {"manifest changed after signing",
       [](EvidencePack& p) {
         // A trailing newline leaves the JSON value the same but not the bytes, so this shows that
         // the signed bytes are compared, not the parsed content.
         Tamper(p, [](auto& m) {
           for (auto& member : m)
             if (member.name == "manifest.json") member.data += "\n";
         });
       },
       "BAD_SIGNATURE: manifest.json is not the manifest that was signed"},
      {"later of two manifests is used",
       [](EvidencePack& p) { Tamper(p, [](auto& m) { m.push_back(forge::Stored("manifest.json", "{}")); }); },
       "BAD_SIGNATURE: manifest.json is not the manifest that was signed"},
      {"signed manifest of an unknown format", [](EvidencePack& p) { p.set["format"] = R"("velmo.evidence/2")"; },
       R"(UNKNOWN_FORMAT: unknown evidence format: format "velmo.evidence/2", this reader knows velmo.evidence/1)"},
      {"signed manifest with an unknown member", [](EvidencePack& p) { p.set["extra"] = "1"; },
       R"(BAD_MANIFEST: manifest: json: Manifest: unknown member "extra")"},
  });
}

// A manifest of 64 KiB or more is parsed while the signature is checked:
// the same verdicts, in the same order, as for a small one.
TEST(Verify, LargeManifestParsedBesideTheSignature) {
  // Four hundred batches are there to push the manifest over the size at which parsing and
  // signature check run side by side.
  const EvidencePack large = forge::LargePack(400, 1);
  // Guards the premise of the test. If the helper ever wrote a smaller manifest, the run below
  // would pass through the path for small manifests and prove nothing about this one.
  ASSERT_GE(large.Manifest().size(), std::size_t{64} << 10);
  const platform::Result<Result> r = RunPack(large);
  ASSERT_TRUE(r) << Outcome(r);
  EXPECT_EQ(r->Batches, 400);

  // A JSON string of 70 KiB, quotes included. Put under an unknown member, it does two jobs: it
  // lifts a small pack's manifest over the 64 KiB limit and it makes the parse fail, so that parse
  // and signature compete to be reported.
  const std::string padding = "\"" + std::string(std::size_t{70} << 10, 'x') + "\"";
  ExpectCases({
      {"signed under another root",
       [&](EvidencePack& p) {
         // Both halves fail here, the signer and the unknown member; the signature has to win, as
         // it does for a small manifest.
         p.signer = StrangerSigner();
         p.set["extra"] = padding;
       },
       "BAD_SIGNATURE: manifest.p7s: *"},
      {"changed after signing",
       [&](EvidencePack& p) {
         // Parsing fails here too, because of the unknown member, but the mismatch with the signed
         // bytes comes first. Only the last case, where the signature holds, lets the parse error
         // through.
         p.set["extra"] = padding;
         Tamper(p, [](auto& m) {
           for (auto& member : m)
             if (member.name == "manifest.json") member.data += "\n";
         });
       },
       "BAD_SIGNATURE: manifest.json is not the manifest that was signed"},
      {"signed, with an unknown member", [&](EvidencePack& p) { p.set["extra"] = padding; },
       R"(BAD_MANIFEST: manifest: json: Manifest: unknown member "extra")"},
  });
}

// A file that is no zip and a file that does not exist take the same way out: BAD_MANIFEST, with a
// message that starts with the path. Only the prefix is compared, as the rest is the reason given
// by the archive reader.
TEST(Verify, NotAZipFile) {
  const std::string plain = PathFor("plain.json");
  forge::WriteFile(plain, "{}");
  platform::Result<Result> r = Verify(plain, Roots(), kAt);
  ASSERT_FALSE(r);
  EXPECT_EQ(evidence::Name(evidence::CodeOf(r.error())), "BAD_MANIFEST");
  EXPECT_TRUE(r.error().message().starts_with(plain + " is not a zip file: ")) << r.error().message();
  r = Verify(PathFor("absent.zip"), Roots(), kAt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(PathFor("absent.zip") + " is not a zip file: ")) << r.error().message();
}

TEST(Verify, FileCredentialAndBatchFailures) {
  ExpectCases({
      {"listed digest in capitals",
       [](EvidencePack& p) {
         // The PEM text is made again from the device key because it is what the pack stores as
         // keys/dev-1.pem, so digest and size can be listed truthfully except for the one change
         // under test.
         const std::string pem = forge::PublicKeyPem(p.deviceKey.get());
         std::string digest = crypto::Sha256Hex(pem);
         // The cast to unsigned char is needed because std::toupper has undefined behaviour for
         // negative values. The outcome shows that listed digests are compared case by case:
         // capitals of the right digest do not match.
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p.set["files"] = fmt::format(R"([{{"path":"keys/dev-1.pem","sha256":"{}","bytes":{}}}])", digest, pem.size());
       },
       "HASH_MISMATCH: keys/dev-1.pem does not match the manifest"},
      {"listed size one more",
       [](EvidencePack& p) {
         const std::string pem = forge::PublicKeyPem(p.deviceKey.get());
         // The digest is right and only the size is one too large, so the size is compared in its
         // own right and not taken as implied by the digest.
         p.set["files"] = fmt::format(R"([{{"path":"keys/dev-1.pem","sha256":"{}","bytes":{}}}])",
                                      crypto::Sha256Hex(pem), pem.size() + 1);
       },
       "HASH_MISMATCH: keys/dev-1.pem does not match the manifest"},
      {"listed file missing, before a bad batch",
       [](EvidencePack& p) {
         // Two later failures are waiting behind the missing file: a digest that could not match
         // and, on the next line, an unknown credential. The missing file is reported, so listed
         // files are settled before the batches.
         p.set["files"] = R"([{"path":"notes.txt","sha256":"00","bytes":0}])";
         p.batches[0].credRef = "nobody";
       },
       "HASH_MISMATCH: notes.txt is not in the pack"},
      {"credential not in the pack, body absent too",
       [](EvidencePack& p) {
         // A batch without its body in the pack still has its credential looked up, and that
         // lookup comes before anything is asked of the body.
         p.batches[0].credRef = "nobody";
         p.batches[0].inPack = false;
       },
       "UNKNOWN_CREDENTIAL: " + kL1 + " was signed with nobody, which the pack does not hold"},
      {"key file holds another key",
       [](EvidencePack& p) {
         Tamper(p, [](auto& m) { forge::Replace(m, "keys/dev-1.pem", forge::PublicKeyPem(forge::NewKey().get())); });
         // The list of files is emptied because the swapped key would otherwise be stopped earlier
         // by its listed digest, as HASH_MISMATCH, and the credential check would not be reached.
         p.set["files"] = "[]";
       },
       "UNKNOWN_CREDENTIAL: *"},
      {"body changed after signing",
       [](EvidencePack& p) {
         const std::string ref = forge::SpkiRef(p.deviceKey.get());
         // The replaced body matches neither its signature nor the digest the manifest lists.
         // BAD_SIGNATURE is expected, which pins the signature check ahead of the digest
         // comparison.
         Tamper(p, [](auto& m) { forge::Replace(m, "batches/1.json", forge::PopBody({})); });
       },
       "BAD_SIGNATURE: " + kL1 + ": the signature does not verify with *"},
      {"listed body digest differs",
       [](EvidencePack& p) { p.batches[0].set["sha256"] = "\"" + std::string(64, '0') + "\""; },
       "HASH_MISMATCH: " + kL1 + ": the body hashes to *"},
      {"receipt time with milliseconds", [](EvidencePack& p) { p.batches[0].receivedAt = "2024-05-01T12:00:00.000Z"; },
       "BAD_MANIFEST: batch 1: received_at is not a UTC time with microseconds"},
      {"body is not a play batch",
       [](EvidencePack& p) { p.batches[0].body = R"({"schema":"velmo.pop/2","events":[]})"; },
       "RECOUNT_MISMATCH: " + kL1 + ": batch body: not a velmo.pop/1 batch"},
      {"contribution hour with an offset",
       [](EvidencePack& p) {
         // 16:00+06:00 is the same instant as 10:00Z, the hour the plays fall in, but hours must
         // be written in UTC, so it is refused as malformed before any count is compared.
         p.batches[0].contrib =
             fmt::format(R"([{{"hour":"2024-05-01T16:00:00+06:00","approval":"{}","plays":3}}])", kApprovalA);
       },
       "BAD_MANIFEST: " + kL1 + ": bad hour \"2024-05-01T16:00:00+06:00\""},
      {"declared hour without plays",
       [](EvidencePack& p) {
         // Zero plays do not make an entry vanish. The records give one hour, 10:00, while the
         // list has two, 10:00 and 11:00, and the number of entries is compared.
         p.batches[0].contrib = fmt::format(
             R"([{{"hour":"2024-05-01T10:00:00Z","approval":"{0}","plays":3}},{{"hour":"2024-05-01T11:00:00Z","approval":"{0}","plays":0}}])",
             kApprovalA);
       },
       "RECOUNT_MISMATCH: " + kL1 + ": the records give 1 hour(s) of plays, the manifest lists 2"},
      {"declared for another approval",
       [](EvidencePack& p) {
         // Both sides have one entry, so the counts of entries agree and the difference shows in
         // the lookup: 3 plays recounted for the first approval, for which the manifest lists
         // none.
         p.batches[0].contrib =
             fmt::format(R"([{{"hour":"2024-05-01T10:00:00Z","approval":"{}","plays":3}}])", kApprovalB);
       },
       "RECOUNT_MISMATCH: " + kL1 + ": 3 play(s) of " + kApprovalA +
           " in the hour 2024-05-01T10:00:00Z, the manifest lists 0"},
      {"body missing, root over every batch",
       [](EvidencePack& p) {
         // BatchesRoot(true) also takes in batches that are not in the pack, while the verifier
         // builds its root from the bodies that are present. Declaring the first and then dropping
         // batch 2 makes the two differ.
         p.set["batches_root"] = "\"" + p.BatchesRoot(true) + "\"";
         p.batches[1].inPack = false;
       },
       "ROOT_MISMATCH: the batches in the pack give root *"},
  });
}

// Batches are checked on every core and taken in manifest order, so of two
// failing batches the earlier is reported, even when the later one fails at
// once (an unknown credential) and the earlier only after a long recount.
TEST(Verify, FirstFailingBatchInManifestOrderWins) {
  // Builds a pack of 48 batches in which batch 2 is slow and may fail late, and batch 41 may fail
  // at once. The two flags let each failure be tried alone, which proves that both are real.
  auto pack = [](bool earlyFails, bool lateFails) {
    EvidencePack p;
    // Copies of batch 2 under new numbers. Sequences go on from the first two batches, 10 and 11:
    // id 3 gets 9 + 3 = 12, and id 41 gets 50, the number in the expected text below.
    for (std::int64_t id = 3; id <= 48; ++id) {
      forge::PackBatch b = p.batches[1];
      b.id = id;
      b.seq = 9 + id;
      p.batches.push_back(b);
    }
    // Batch 2 takes longest: its body carries 16 MiB of blanks for the
    // digest, the signature and the parser to go through.
    std::string body = forge::PopBody(p.batches[1].plays, p.batches[1].seq);
    // Position 1 is just behind the opening brace, where JSON allows blanks, so the body stays a
    // valid play batch with the same content and merely takes longer to process.
    body.insert(1, std::string(16 << 20, ' '));
    p.batches[1].body = body;
    if (earlyFails)
      p.batches[1].contrib =
          fmt::format(R"([{{"hour":"2024-05-01T10:00:00Z","approval":"{}","plays":1}}])", kApprovalA);
    // Index 40 holds batch 41, because ids start at 1.
    if (lateFails) p.batches[40].credRef = "nobody";
    return p;
  };
  // Batch 2 really holds 2 plays while its changed contribution claims 1, so this failure only
  // comes to light after the whole recount.
  const std::string early = "RECOUNT_MISMATCH: batch 2 (device dev-1, sequence 11): 2 play(s) of " +
                            std::string(kApprovalA) + " in the hour 2024-05-01T10:00:00Z, the manifest lists 1";
  const std::string late =
      "UNKNOWN_CREDENTIAL: batch 41 (device dev-1, sequence 50) was signed with nobody, which the pack does not hold";
  EXPECT_EQ(Outcome(RunPack(pack(true, true))), early);
  EXPECT_EQ(Outcome(RunPack(pack(true, false))), early);
  // With the early batch in order the late failure surfaces, so in the first run it was held back
  // by order and not missed.
  EXPECT_EQ(Outcome(RunPack(pack(false, true))), late);
}

// A body from 8 MiB on is recounted while it is hashed; a failing digest or
// signature is still what is reported, not the recount that failed too.
TEST(Verify, LargeBodyFailsInTheOrderOfTheChecks) {
  // Adds 9 MiB of blanks behind the opening brace, enough to pass the 8 MiB limit. The parameter
  // is a copy and the auto return type yields a string by value, so the reference returned by
  // insert does not escape.
  auto padded = [](std::string body) { return body.insert(1, std::string(9 << 20, ' ')); };
  auto large = [padded](EvidencePack& p) {
    p.batches[0].body = padded(forge::PopBody(p.batches[0].plays, p.batches[0].seq));
    // An empty list cannot match the one hour the records give. The recount therefore fails in
    // both cases, which is what makes the reported check meaningful.
    p.batches[0].contrib = "[]";  // the recount fails as well
  };
  ExpectCases({
      {"listed body digest differs",
       [large](EvidencePack& p) {
         // Must run before the digest is overridden: large sets up the body, and the case then
         // adds its own failure on top.
         large(p);
         p.batches[0].set["sha256"] = "\"" + std::string(64, '0') + "\"";
       },
       "HASH_MISMATCH: " + kL1 + ": the body hashes to *"},
      {"body changed after signing",
       [large, padded](EvidencePack& p) {
         large(p);
         // The replacement is padded as well. Without it the body found in the pack would be
         // small, and the case would leave the path where recount and hashing overlap.
         Tamper(p, [padded](auto& m) { forge::Replace(m, "batches/1.json", padded(forge::PopBody({}))); });
       },
       "BAD_SIGNATURE: " + kL1 + ": the signature does not verify with *"},
  });
}

TEST(Verify, RootMismatchNamesTheCounts) {
  EvidencePack p;
  // The root over both batches, which the manifest keeps declaring. After batch 2 is taken out,
  // BatchesRoot() without an argument gives the root of batch 1 alone, the value the verifier is
  // expected to compute.
  const std::string all = p.BatchesRoot(true);
  p.batches[1].inPack = false;
  p.set["batches_root"] = "\"" + all + "\"";
  EXPECT_EQ(Outcome(RunPack(p)), "ROOT_MISMATCH: the batches in the pack give root " + p.BatchesRoot() +
                                     ", the manifest has " + all + " (1 of 2 batches present)");
}

// Puts `proof` first among the batches of the seal's proofs file.
void prependProof(std::vector<forge::ZipMember>& members, const std::string& seal, const std::string& proof) {
  for (auto& member : members)
    if (member.name == seal + ".proofs.json") {
      // The marker is 11 characters long, so at + 11 is the position right behind the opening
      // brace of the object.
      const std::size_t at = member.data.find("\"batches\":{");
      // A failed ASSERT leaves only this helper, not the calling test, and it compiles only
      // because the function returns void.
      ASSERT_NE(at, std::string::npos);
      // The comma presumes that at least one proof follows. In an empty batches object it would
      // leave a trailing comma and spoil the JSON.
      member.data.insert(at + 11, proof + ",");
    }
}

// The cases follow one seal through its checks: its signed document, its agreement with the
// manifest, the proofs file, the batch's path to the root, and last the ledger proof.
TEST(Verify, SealFailures) {
  const std::string kSeal = "seals/2024-05-01";
  ExpectCases({
      {"seal member missing", [&](EvidencePack& p) { Tamper(p, [&](auto& m) { forge::Remove(m, kSeal + ".p7s"); }); },
       "BAD_SIGNATURE: seal 2024-05-01: seals/2024-05-01.p7s is not in the pack"},
      {"seal signed under another root",
       [&](EvidencePack& p) {
         // The replacement is a properly signed document, so what stops it is the issuer of the
         // signer and not its form.
         Tamper(p, [&](auto& m) { forge::Replace(m, kSeal + ".p7s", forge::StatusDocument("{}", StrangerSigner())); });
       },
       "BAD_SIGNATURE: seal 2024-05-01: *"},
      {"manifest names another root",
       [](EvidencePack& p) { p.seals[0].set["root"] = "\"" + std::string(64, '1') + "\""; },
       "ROOT_MISMATCH: seal 2024-05-01 is not the seal the manifest names"},
      {"manifest names another body digest",
       [](EvidencePack& p) { p.seals[0].set["body_sha256"] = "\"" + std::string(64, '1') + "\""; },
       "ROOT_MISMATCH: seal 2024-05-01 is not the seal the manifest names"},
      {"proofs file missing",
       [&](EvidencePack& p) { Tamper(p, [&](auto& m) { forge::Remove(m, kSeal + ".proofs.json"); }); },
       "ROOT_MISMATCH: seal 2024-05-01: seals/2024-05-01.proofs.json is not in the pack"},
      {"proofs file of version 2",
       [&](EvidencePack& p) {
         Tamper(p, [&](auto& m) { forge::Replace(m, kSeal + ".proofs.json", R"({"v":2,"day":"2024-05-01"})"); });
       },
       "ROOT_MISMATCH: seal 2024-05-01: the proofs file is not a version 1 proofs file"},
      {"proofs file of another day",
       [&](EvidencePack& p) {
         // Version 1 is right here and the day is wrong; both share one message, as a file for
         // another day is not accepted as this seal's proofs.
         Tamper(p, [&](auto& m) { forge::Replace(m, kSeal + ".proofs.json", R"({"v":1,"day":"2024-05-02"})"); });
       },
       "ROOT_MISMATCH: seal 2024-05-01: the proofs file is not a version 1 proofs file"},
      {"proofs file without the batch",
       [&](EvidencePack& p) {
         Tamper(p, [&](auto& m) {
           // The unknown member "extra" is tolerated. The file is read without complaint, and the
           // failure comes only from the missing path of batch 1.
           forge::Replace(m, kSeal + ".proofs.json", R"({"v":1,"day":"2024-05-01","batches":{},"extra":true})");
         });
       },
       "ROOT_MISMATCH: batch 1 does not lead to the root of the seal of 2024-05-01"},
      // Every proof the file gives must decode, not only those of the batches in the pack.
      {"proofs file with a bad proof of a batch not in the pack",
       [&](EvidencePack& p) { Tamper(p, [&](auto& m) { prependProof(m, kSeal, R"("99":{"path":{}})"); }); },
       "ROOT_MISMATCH: seal 2024-05-01: the proofs file is not a version 1 proofs file"},
      {"proofs file with a bad proof under a key given again later",
       [&](EvidencePack& p) { Tamper(p, [&](auto& m) { prependProof(m, kSeal, R"("1":{"path":[7]})"); }); },
       "ROOT_MISMATCH: seal 2024-05-01: the proofs file is not a version 1 proofs file"},
      {"proofs file with a good proof under a key given again later",
       [&](EvidencePack& p) {
         // The hash in this proof leads nowhere, yet the pack passes: the proof that stands later
         // under the same key replaces it. It only has to decode, unlike the one in the case
         // before.
         Tamper(p, [&](auto& m) { prependProof(m, kSeal, R"("1":{"path":[{"side":"left","hash":"00"}]})"); });
       },
       "passed"},
      {"ledger file not JSON",
       [&](EvidencePack& p) { Tamper(p, [&](auto& m) { forge::Replace(m, kSeal + ".ledger.json", "nope"); }); },
       "BAD_LEDGER_PROOF: seal 2024-05-01: *"},
      {"ledger proof for another digest",
       [&](EvidencePack& p) {
         // The marker is 10 characters long, so the first digit of the digest is overwritten. An x
         // is no hex digit, so the digest is sure to change.
         Tamper(p, [&](auto& m) {
           for (auto& member : m)
             if (member.name == kSeal + ".ledger.json")
               member.data.replace(member.data.find("\"digest\":\"") + 10, 1, "x");
         });
       },
       "BAD_LEDGER_PROOF: seal 2024-05-01: the proof is not for the ledger day and digest the file names"},
      {"ledger leaf of another seal",
       [](EvidencePack& p) {
         // The seal of another environment has another body and digest.
         EvidencePack other;
         // A second pack, complete in itself, whose ledger file is consistent but made for a
         // different seal. Only the comparison of the ledger leaf with this pack's seal can tell
         // them apart.
         other.env = "other";
         const auto members = other.Members();
         // The members are captured by value because the hook runs when the pack is written, after
         // this function and its local variables are gone.
         p.tamper = [members](auto& m) {
           for (const auto& member : members)
             if (member.name == "seals/2024-05-01.ledger.json") forge::Replace(m, member.name, member.data);
         };
       },
       "BAD_LEDGER_PROOF: seal 2024-05-01: the ledger leaf is not the hash of this seal"},
  });
}

// The batches' paths to a seal's root are followed on every core, in runs;
// of two batches without a path, in different runs, the first is reported.
TEST(Verify, SealPathsReportTheFirstBatchInManifestOrder) {
  // Enough batches for the paths to be split into several runs, so that batches 700 and 1100 are
  // handled apart from each other.
  EvidencePack p = forge::LargePack(1200, 1);
  Tamper(p, [](auto& m) {
    for (auto& member : m) {
      if (member.name != "seals/2024-05-01.proofs.json") continue;
      for (const std::string id : {"1100", "700"}) {
        const std::size_t at = member.data.find("\"" + id + "\":");
        ASSERT_NE(at, std::string::npos);
        // Turns the key "700" into "x700", and likewise for 1100. The proofs still decode, but a
        // lookup by batch number finds none. The larger id is changed first, so the expected
        // answer follows the manifest and not the order of these edits.
        member.data.insert(at + 1, "x");
      }
    }
  });
  EXPECT_EQ(Outcome(RunPack(p)), "ROOT_MISMATCH: batch 700 does not lead to the root of the seal of 2024-05-01");
}

TEST(Verify, LedgerProofOfAnotherSubject) {
  // A seal and ledger proof made for 2024-05-02, listed as the seal of that
  // day, proves the leaf of stats:2024-05-02; relabelled to the subject of
  // another day, the path check fails.
  EvidencePack p;
  p.tamper = [](auto& m) {
    for (auto& member : m)
      if (member.name == "seals/2024-05-01.ledger.json") {
        // The subject is 16 characters, 6 for "stats:" and 10 for the day, and its replacement is
        // just as long. Only the day in the name changes; the proof and the digests in the file
        // stay as they were.
        const std::size_t at = member.data.find("stats:2024-05-01");
        member.data.replace(at, 16, "stats:2024-05-09");
      }
  };
  EXPECT_EQ(Outcome(RunPack(p)),
            "BAD_LEDGER_PROOF: seal 2024-05-01: the proof is for \"stats:2024-05-09\", not \"stats:2024-05-01\"");
}

// Things that may still be outstanding do not fail a pack: they are listed in Pending or Partial
// while the verification passes. Each block starts from a new pack.
TEST(Verify, PendingAndPartial) {
  {
    EvidencePack p;
    // The seal counts as checked even without its ledger file; what is left open is reported by
    // day.
    p.seals[0].ledger = forge::PackSeal::LedgerState::kNotInPack;
    platform::Result<Result> r = RunPack(p);
    ASSERT_TRUE(r) << Outcome(r);
    EXPECT_EQ(r->Seals, 1);
    EXPECT_EQ(r->Pending, std::vector<std::string>{"seal 2024-05-01: no ledger proof in the pack yet"});
  }
  {
    EvidencePack p;
    // Here the ledger file is there but carries no proof yet, which gets its own wording so a
    // reader can tell it from a file that is absent.
    p.seals[0].ledger = forge::PackSeal::LedgerState::kNullProof;
    platform::Result<Result> r = RunPack(p);
    ASSERT_TRUE(r) << Outcome(r);
    EXPECT_EQ(r->Pending, std::vector<std::string>{"seal 2024-05-01: its ledger day is not digested yet"});
  }
  {
    // No seal: each present batch is pending, an absent one is not.
    EvidencePack p;
    p.seals.clear();
    // The copy becomes batch 3, which is listed in the manifest but has no body in the pack, so
    // Pending is expected to name batches 1 and 2 only.
    p.batches.push_back(p.batches[1]);
    p.batches[2].id = 3;
    p.batches[2].inPack = false;
    p.batches[2].tier = "attested";  // not billed by the line
    platform::Result<Result> r = RunPack(p);
    ASSERT_TRUE(r) << Outcome(r);
    EXPECT_EQ(r->Seals, 0);
    EXPECT_EQ(r->Pending, (std::vector<std::string>{"batch 1: the receive day 2024-05-01 is not sealed yet",
                                                    "batch 2: the receive day 2024-05-01 is not sealed yet"}));
  }
  {
    // A partial batch whose body is no play batch: signed and hashed, counted, not recounted.
    EvidencePack p;
    // Set before signing, so signature and digest hold for this text. Only the recount would fail
    // on it, and the partial flag on the next line is what skips that.
    p.batches[1].body = "not json";
    p.batches[1].partial = true;
    platform::Result<Result> r = RunPack(p);
    ASSERT_TRUE(r) << Outcome(r);
    EXPECT_EQ(r->Batches, 2);
    // Only the 3 recounted plays of batch 1 are counted here; the 2 that batch 2 merely declares
    // are left out, although the batch itself is in Batches.
    EXPECT_EQ(r->Plays, 3);
    EXPECT_EQ(r->Partial, std::vector<std::string>{"batch 2 (device dev-1, sequence 11): contributions taken as "
                                                   "declared, not recounted"});
  }
  {
    // Two seals of one day: both checked.
    EvidencePack p;
    p.seals.push_back(p.seals[0]);
    platform::Result<Result> r = RunPack(p);
    ASSERT_TRUE(r) << Outcome(r);
    EXPECT_EQ(r->Seals, 2);
  }
}

TEST(Verify, PlaysPerHourOverTheBatches) {
  // Recounted for batch 1, as declared for the partial batch 2, summed per
  // hour and approval and sorted by hour.
  EvidencePack p;
  p.batches[0].plays = {{"2024-05-01T10:00:00Z", kApprovalA, 3}, {"2024-05-01T11:00:00Z", kApprovalB, 1}};
  p.batches[1].body = "not json";
  p.batches[1].partial = true;
  // The second hour is written with milliseconds and comes before the first in time. It is
  // accepted, and the expected cells show it without the fraction and sorted to the front.
  p.batches[1].contrib = fmt::format(R"([{{"hour":"2024-05-01T10:00:00Z","approval":"{}","plays":2}},)"
                                     R"({{"hour":"2024-05-01T09:00:00.000Z","approval":"{}","plays":4}}])",
                                     kApprovalA, kApprovalB);
  platform::Result<Result> r = RunPack(p);
  ASSERT_TRUE(r) << Outcome(r);
  using Cell = std::pair<std::string, std::string>;
  // The 10:00 cell joins both sources: 3 recounted in batch 1 and 2 declared by batch 2 make 5.
  // The other two cells come from one batch each.
  EXPECT_EQ(std::vector(r->Hours.begin(), r->Hours.end()),
            (std::vector<std::pair<const Cell, std::int64_t>>{{{"2024-05-01T09:00:00Z", kApprovalB}, 4},
                                                              {{"2024-05-01T10:00:00Z", kApprovalA}, 5},
                                                              {{"2024-05-01T11:00:00Z", kApprovalB}, 1}}));
  // 3 + 1 from batch 1. The cells above add up to 10 because they also hold what the partial batch
  // declares, so the two figures are not meant to agree.
  EXPECT_EQ(r->Plays, 4);
}

// A seal is checked for its own sake: a day to which no batch of the pack belongs still counts
// among the seals.
TEST(Verify, SealOfADayWithoutBatches) {
  EvidencePack p;
  p.seals.push_back(forge::PackSeal{.day = "2024-05-03"});
  platform::Result<Result> r = RunPack(p);
  ASSERT_TRUE(r) << Outcome(r);
  EXPECT_EQ(r->Seals, 2);
}

TEST(Verify, RecountUsesMarkAndTier) {
  // Events numbered at or below the mark were counted with an earlier batch.
  EvidencePack p;
  p.batches[0].plays = {{"2024-05-01T10:00:00Z", kApprovalA, 5}};
  // Of the 5 events, the 2 up to the mark are skipped, which leaves the 3 the contribution
  // declares.
  p.batches[0].markBefore = 2;
  p.batches[0].contrib = fmt::format(R"([{{"hour":"2024-05-01T10:00:00Z","approval":"{}","plays":3}}])", kApprovalA);
  platform::Result<Result> r = RunPack(p);
  ASSERT_TRUE(r) << Outcome(r);
  // 3 from batch 1 after the mark, plus the 2 of batch 2.
  EXPECT_EQ(r->Plays, 5);

  // Without media digests, plays count only outside the strict tiers ("Signed" is not "signed").
  for (const auto& [tier, plays] :
       std::vector<std::pair<std::string, int>>{{"mtls", 0}, {"signed", 0}, {"Signed", 3}}) {
    EvidencePack q;
    std::string body = forge::PopBody(q.batches[0].plays, q.batches[0].seq);
    // Cuts out each media digest member until none is left. The text up to the opening quote of
    // the value is 17 characters, then come 64 digits and the closing quote; the comma in front
    // goes too, so the JSON stays valid.
    for (std::size_t at; (at = body.find(",\"media_sha256\":\"" + std::string(64, 'a') + "\"")) != std::string::npos;)
      body.erase(at, 17 + 64 + 1);
    q.batches[0].body = body;
    q.batches[0].tier = tier;
    // Without billing lines the outcome rests on the recount alone.
    q.lines.clear();
    platform::Result<Result> got = RunPack(q);
    const std::string detail = Outcome(got);
    if (plays == 0)
      EXPECT_EQ(detail, "RECOUNT_MISMATCH: " + kL1 + ": the records give 0 hour(s) of plays, the manifest lists 1")
          << tier;
    else EXPECT_EQ(detail, "passed") << tier;
  }
}

TEST(Verify, DeviceCertificateJudgedAtEachReceipt) {
  const forge::Cert deviceCA = forge::MakeCert({.commonName = "Device CA",
                                                .ca = true,
                                                .notBefore = forge::At("2024-01-01T00:00:00Z"),
                                                .notAfter = forge::At("2030-01-01T00:00:00Z")},
                                               &forge::Pki().intermediate);
  // Ends at 12:30:00, between the receipts of the two batches, so one certificate is good for the
  // first batch and too old for the second.
  const forge::Cert device = forge::MakeCert({.commonName = "dev-1",
                                              .notBefore = forge::At("2024-01-01T00:00:00Z"),
                                              .notAfter = forge::At("2024-05-01T12:30:00Z")},
                                             &deviceCA);
  EvidencePack p;
  p.deviceCert = device;
  // The batches must be signed with the key in the certificate, or they would fail on the
  // signature instead of on the chain.
  p.deviceKey = device.key;
  p.deviceCAs = {forge::Pki().intermediate, deviceCA};
  // Batch 2 is received one microsecond after the certificate ends.
  EXPECT_EQ(Outcome(RunPack(p)),
            "UNKNOWN_CREDENTIAL: batch 2 (device dev-1, sequence 11): the certificate cert:dev-1 does not chain to the "
            "root on the day of receipt: the certificate was not in force on 2024-05-01T12:30:00Z");
  // Receipt at the very second the certificate ends is still in force. The message above shows
  // whole seconds, which is why it names 12:30:00 for a receipt one microsecond later.
  p.batches[1].receivedAt = "2024-05-01T12:30:00.000000Z";
  EXPECT_EQ(Outcome(RunPack(p)), "passed");
  // Without the intermediate the device CA has no path to the root.
  p.deviceCAs = {deviceCA};
  // Now batch 1 is named, not batch 2: the broken path of the device CA affects both, and the
  // first in manifest order is reported.
  EXPECT_EQ(Outcome(RunPack(p)),
            "UNKNOWN_CREDENTIAL: batch 1 (device dev-1, sequence 10): the certificate cert:dev-1 does not chain to the "
            "root on the day of receipt: the device CA does not chain to the root: unable to get local issuer "
            "certificate");
}

// The billing line of a pack, recomputed from the batches' contributions.
std::string Line(const std::string& created, const std::string& evidence, std::int64_t quantity, std::int64_t tariff,
                 std::int64_t amount) {
  // Nothing is computed here; the caller states quantity and amount, so a test can also state
  // wrong ones. The verifier expects quantity times tariff over 1,000,000, half rounded up: 5000 x
  // 2300 gives 11.5 and so 12, while 5000 x 2299 gives 11.495 and so 11.
  return fmt::format(R"({{"accrual_id":7,"kind":"impression","source_ref":"R-1","structure":"S1","created_at":"{}",)"
                     R"("quantity_milli":{},"tariff_tiyn":{},"amount_tiyn":{},"model":"M","evidence":[{}]}})",
                     created, quantity, tariff, amount, evidence);
}

// An exclusion of S1's 10:00 hour for one approval.
std::string Exclusion(const std::string& approval, const std::string& created) {
  // The range takes in its start but not its end, so this covers the 10:00 hour alone. The
  // creation time matters as well: an exclusion made after a line does not apply to it.
  return fmt::format(
      R"({{"structure":"S1","approval":"{}","from":"2024-05-01T10:00:00Z","to":"2024-05-01T11:00:00Z","created_at":"{}","reason":"outage"}})",
      approval, created);
}

std::string Ev(const std::string& approval, const std::string& tier, int plays, const std::string& first = "10",
               const std::string& last = "10") {
  // Units are plays times 1000 in thousandths, one unit for each play, which matches what the
  // verifier recomputes for these lines.
  return fmt::format(
      R"({{"approval":"{}","tier":"{}","plays":{},"units_milli":{},"first_hour":"2024-05-01T{}:00:00Z","last_hour":"2024-05-01T{}:00:00Z"}})",
      approval, tier, plays, plays * 1000, first, last);
}

TEST(Verify, BillingLines) {
  // Later than the receipt of both batches and than the exclusions made at 23:00, so a line
  // created then takes all of them into account.
  const std::string kLate = "2024-05-02T00:00:00Z";
  ExpectCases({
      {"tie between tiers: the lower rank bills, the other plays are dropped",
       [&](EvidencePack& p) {
         p.batches[1].tier = "signed";
         p.batches[1].plays[0].count = 3;
         // Both tiers have 3 plays and mtls bills. 3000 x 2500 / 1,000,000 is 7.5, rounded up to
         // 8.
         p.lines = {Line(kLate, Ev(kApprovalA, "mtls", 3), 3000, 2500, 8)};
       },
       "passed"},
      {"more plays win over rank",
       [&](EvidencePack& p) {
         p.batches[1].tier = "signed";
         p.batches[1].plays[0].count = 4;
         // 4 plays on signed beat 3 on mtls, and only the winning tier is billed, not the sum of
         // 7.
         p.lines = {Line(kLate, Ev(kApprovalA, "signed", 4), 4000, 2500, 10)};
       },
       "passed"},
      {"billed on the dropped tier",
       [&](EvidencePack& p) {
         p.batches[1].tier = "signed";
         p.batches[1].plays[0].count = 3;
         // The same batches as in the tie above, but the line claims the tier that lost. Quantity
         // and amount would be right, so the tier alone makes it fail.
         p.lines = {Line(kLate, Ev(kApprovalA, "signed", 3), 3000, 2500, 8)};
       },
       "RECOUNT_MISMATCH: line 7 (R-1): the batches do not give the evidence of " + std::string(kApprovalA) +
           " on tier signed (3 plays listed)"},
      {"a batch received one microsecond after the line was created does not count",
       [&](EvidencePack& p) { p.lines = {Line("2024-05-01T12:30:00Z", Ev(kApprovalA, "mtls", 3), 3000, 2500, 8)}; },
       "passed"},
      {"a batch received at the instant the line was created counts",
       [&](EvidencePack& p) {
         // One microsecond later than the line before, and the 2 plays of batch 2 now count: 3 + 2
         // = 5, and 12.5 tiyn become 13.
         p.lines = {Line("2024-05-01T12:30:00.000001Z", Ev(kApprovalA, "mtls", 5), 5000, 2500, 13)};
       },
       "passed"},
      {"excluded approval in its hours",
       [&](EvidencePack& p) {
         p.batches[0].plays.push_back({"2024-05-01T10:00:00Z", kApprovalB, 1});
         // Takes out the first approval for the hour, leaving the single play of the other one to
         // be billed: 2.5 tiyn, rounded up to 3.
         p.exclusions = {Exclusion(kApprovalA, "2024-05-01T23:00:00Z")};
         p.lines = {Line(kLate, Ev(kApprovalB, "mtls", 1), 1000, 2500, 3)};
       },
       "passed"},
      {"the same without the exclusion",
       [&](EvidencePack& p) {
         p.batches[0].plays.push_back({"2024-05-01T10:00:00Z", kApprovalB, 1});
         p.lines = {Line(kLate, Ev(kApprovalB, "mtls", 1), 1000, 2500, 3)};
       },
       "RECOUNT_MISMATCH: line 7 (R-1): the batches give 2 approval/tier group(s), the line has 1"},
      {"exclusion made one second after the line",
       [&](EvidencePack& p) {
         p.batches[0].plays.push_back({"2024-05-01T10:00:00Z", kApprovalB, 1});
         // Created one second after the line, so it is ignored and both approvals stay in, giving
         // two groups against the one listed.
         p.exclusions = {Exclusion(kApprovalA, "2024-05-02T00:00:01Z")};
         p.lines = {Line(kLate, Ev(kApprovalB, "mtls", 1), 1000, 2500, 3)};
       },
       "RECOUNT_MISMATCH: line 7 (R-1): the batches give 2 approval/tier group(s), the line has 1"},
      {"exclusion of another approval",
       [&](EvidencePack& p) { p.exclusions = {Exclusion(kApprovalB, "2024-05-01T23:00:00Z")}; }, "passed"},
      {"exclusion ending at the hour keeps it",
       [&](EvidencePack& p) {
         // The end is the very hour of the plays and does not belong to the range, so the default
         // line still holds.
         p.exclusions = {
             R"({"structure":"S1","approval":"","from":"2024-05-01T09:00:00Z","to":"2024-05-01T10:00:00Z","created_at":"2024-05-01T23:00:00Z","reason":"x"})"};
       },
       "passed"},
      {"half a tiyn rounds up",
       [&](EvidencePack& p) { p.lines = {Line(kLate, Ev(kApprovalA, "mtls", 5), 5000, 2300, 12)}; }, "passed"},
      {"just under half a tiyn rounds down",
       [&](EvidencePack& p) { p.lines = {Line(kLate, Ev(kApprovalA, "mtls", 5), 5000, 2299, 11)}; }, "passed"},
      {"amount off by one",
       [&](EvidencePack& p) { p.lines = {Line(kLate, Ev(kApprovalA, "mtls", 5), 5000, 2299, 12)}; },
       "RECOUNT_MISMATCH: line 7 (R-1): 11 tiyn recomputed at the tariff, the line has 12"},
      {"quantity off", [&](EvidencePack& p) { p.lines = {Line(kLate, Ev(kApprovalA, "mtls", 5), 5001, 2500, 13)}; },
       "RECOUNT_MISMATCH: line 7 (R-1): 5000 thousandths of a unit recomputed, the line has 5001"},
      {"line of an unknown model",
       [&](EvidencePack& p) {
         // The line has no quantity, tariff or evidence. The unknown model is reported before any
         // of these is needed.
         p.lines = {
             R"({"accrual_id":7,"kind":"impression","source_ref":"R-1","structure":"S1","created_at":"2024-05-02T00:00:00Z","model":"Z"})"};
       },
       "BAD_MANIFEST: line 7 names the model \"Z\", which the manifest does not hold"},
  });
}

TEST(Verify, SummaryOfTrueUpAndPartialLines) {
  EvidencePack p;
  // Amounts may be negative here: -5 tiyn is shown as -0.05 KZT and -1500 thousandths as -1.500
  // units. The line names no structure or tariff, since it is carried over without being
  // recomputed.
  p.lines.push_back(
      R"({"accrual_id":8,"kind":"impression","trueup":true,"source_ref":"R-2","amount_tiyn":-5,"model":"none",
          "evidence":[{"approval":"X","tier":"mtls","plays":-2,"units_milli":-1500}]})");
  // It lists 6 plays where the batches give 5 and still passes, because a line with a partial
  // reason is not recomputed. That reason is repeated in the summary and in Partial.
  p.lines.push_back(fmt::format(
      R"({{"accrual_id":9,"kind":"impression","source_ref":"R-3","structure":"S1","created_at":"2024-05-02T00:00:00Z",
          "model":"M","partial":"screens offline","amount_tiyn":1234,"evidence":[{}]}})",
      Ev(kApprovalA, "mtls", 6)));
  platform::Result<Result> r = RunPack(p);
  ASSERT_TRUE(r) << Outcome(r);
  EXPECT_EQ(Summary(*r),
            "line 7  R-1  5 plays  5.000 units  0.13 KZT\n"
            "line 8  R-2  -2 plays  -1.500 units  -0.05 KZT  (a true-up line is the difference to earlier lines of "
            "its month and is not recomputed here)\n"
            "line 9  R-3  6 plays  6.000 units  12.34 KZT  (screens offline)\n");
  EXPECT_EQ(r->Partial, (std::vector<std::string>{
                            "line 8 (R-2): a true-up line is the difference to earlier lines of its month and is not "
                            "recomputed here",
                            "line 9 (R-3): screens offline"}));
}

}  // namespace
}  // namespace evidence
