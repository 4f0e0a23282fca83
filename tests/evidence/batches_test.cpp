/*
 * Runs the batch checks against small evidence packs built in memory. A fixture keeps a signing
 * key, a list of zip members and a manifest in step; a test adds valid batches, damages a copy of
 * that state, then runs the checks and compares the rows, totals or exact error text. The archive
 * is forged only when the checks run, so edits to members or manifest must come before that. The
 * last test skips the pack and calls the row conversion directly.
 */
#include "evidence/batches.h"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "platform/encoding.h"
#include "support/forge_pack.h"
#include "support/forge_zip.h"

namespace evidence {
namespace {

constexpr std::int64_t H10 = 1714557600;  // 2024-05-01T10:00:00Z

const std::string A = forge::kApprovalA;
const std::string B = forge::kApprovalB;

// The offset is in seconds, so Hour(3600) is 2024-05-01T11:00:00Z.
std::string Hour(std::int64_t offset = 0) { return platform::FormatUTC({H10 + offset, 0}); }

// A play batch body: `count` plays of each (hour offset, approval).
std::string Body(std::vector<std::tuple<std::int64_t, std::string, int>> plays) {
  std::vector<forge::HourPlays> hours;
  for (const auto& [offset, approval, count] : plays) hours.push_back({Hour(offset), approval, count});
  return forge::PopBody(hours);
}

// The same body without media digests.
std::string WithoutMedia(std::string body) {
  // Must match the forged JSON byte for byte, including the leading comma. If the forged text
  // changed, nothing would be erased and the strict-tier expectations would fail.
  const std::string media = ",\"media_sha256\":\"" + std::string(64, 'a') + "\"";
  for (std::size_t at; (at = body.find(media)) != std::string::npos;) body.erase(at, media.size());
  return body;
}

// Member order matters: ref is computed from key during initialization, so key has to be declared
// first.
struct Fixture {
  std::shared_ptr<EVP_PKEY> key = forge::NewKey();
  std::string ref = forge::SpkiRef(key.get());
  std::vector<forge::ZipMember> members;
  Manifest manifest;
  std::optional<archive::ZipArchive> zip;
  std::optional<PackReader> pack;
  pki::Pool roots;

  Fixture() {
    members.push_back(forge::Stored("keys/dev.pem", forge::PublicKeyPem(key.get())));
    manifest.Keys = {Key{ref, "key", "dev-1", "keys/dev.pem"}};
  }

  // Adds a batch whose body is in the pack, signed and hashed correctly.
  Batch& Add(std::int64_t id, const std::string& body, std::vector<Contribution> contrib) {
    Batch b;
    b.ID = id;
    b.Device = "dev-1";
    b.Seq = id * 10;
    b.SHA256 = crypto::Sha256Hex(body);
    b.ReceivedAt = "2024-05-01T12:00:00.000001Z";
    b.Tier = "mtls";
    b.CredRef = ref;
    // The signature covers only the body text, so a test can later change the tier, receipt time
    // or contributions without invalidating it.
    b.Signature = forge::DeviceSignature(key.get(), body);
    b.File = "batches/" + std::to_string(id) + ".txt";
    b.Contrib = std::move(contrib);
    members.push_back(forge::Deflated(b.File, body));
    manifest.Batches.push_back(b);
    // The reference points into a vector, so use it before the next Add, which may reallocate.
    // Edits through it change the manifest entry only, not the zip member already stored.
    return manifest.Batches.back();
  }

  platform::Result<std::vector<CheckedRow>> Run(Result& result) {
    // Archive and reader are rebuilt on each run, which lets one fixture be edited and run again.
    zip.emplace(archive::ZipArchive::FromBytes(forge::Zip(members)).value());
    pack.emplace(*zip);
    platform::Result<CredentialTable> keys = loadKeys(*pack, manifest, roots);
    // A key loading failure comes back the same way as a batch failure, so Detail reports either
    // one.
    if (!keys) return std::unexpected(keys.error());
    return checkBatches(*pack, manifest, *keys, result);
  }

  std::string Detail() {
    Result r;
    platform::Result<std::vector<CheckedRow>> rows = Run(r);
    return rows ? "passed" : evidence::Describe(rows.error());
  }
};

TEST(CheckBatches, PassesAndRecounts) {
  Fixture f;
  // The two entries for approval A in the same hour are summed: 3 + 4 matches the 7 plays in the
  // body.
  f.Add(1, Body({{0, A, 7}, {3600, B, 1}}), {{Hour(), A, 3}, {Hour(3600), B, 1}, {Hour(), A, 4}});
  // The body cannot be parsed, but its digest and signature are right. Being partial, the batch
  // passes without a recount, and its 99 declared plays stay out of the total, which is 7 + 1 = 8.
  f.Add(2, "{not a batch", {{Hour(), A, 99}}).Partial = true;
  // No zip member exists for this entry, so it yields no row and is not counted. It still needs a
  // known credential, because that is checked even when the body is absent.
  Batch absent;
  absent.ID = 3;
  absent.CredRef = f.ref;
  absent.File = "batches/3.txt";
  f.manifest.Batches.push_back(absent);
  Result r;
  platform::Result<std::vector<CheckedRow>> rows = f.Run(r);
  ASSERT_TRUE(rows) << evidence::Describe(rows.error());
  ASSERT_EQ(rows->size(), 2u);
  const pop::BatchRow& first = (*rows)[0].row;
  EXPECT_EQ(first.ID, 1);
  EXPECT_EQ(first.Owner, "dev-1");
  EXPECT_EQ(first.BatchSeq, 10);
  EXPECT_EQ(first.SHA256, f.manifest.Batches[0].SHA256);
  // The fraction .000001 is one microsecond, held as 1000 nanoseconds.
  EXPECT_EQ(first.ReceivedAt, (platform::Instant{1714564800, 1000}));
  EXPECT_EQ(std::string((*rows)[0].hash.data(), 32), first.Hash());
  EXPECT_EQ((*rows)[1].row.ID, 2);
  EXPECT_EQ(r.Batches, 2);
  EXPECT_EQ(r.Plays, 8);
  EXPECT_EQ(r.Partial, std::vector<std::string>{
                           "batch 2 (device dev-1, sequence 20): contributions taken as declared, not recounted"});
}

TEST(CheckBatches, StrictOnlyForMtlsAndSigned) {
  // Plays without a media digest are refused in the strict tiers only.
  for (const auto& [tier, strict] : std::vector<std::pair<std::string, bool>>{
           {"mtls", true}, {"signed", true}, {"Signed", false}, {"attested", false}, {"native", false}, {"", false}}) {
    Fixture f;
    Batch& b = f.Add(1, WithoutMedia(Body({{0, A, 2}})), {{Hour(), A, 2}});
    b.Tier = tier;
    // In a strict tier both plays are dropped, leaving 0 hours against the 1 declared. Tier names
    // are case-sensitive: "Signed" is not strict.
    EXPECT_EQ(f.Detail(), strict ? "RECOUNT_MISMATCH: batch 1 (device dev-1, sequence 10): the records give 0 hour(s) "
                                   "of plays, the manifest lists 1"
                                 : "passed")
        << tier;
  }
}

TEST(CheckBatches, EventsAtOrBelowTheMarkAreNotRecounted) {
  Fixture f;
  // Five plays less the two at or below the mark leave the 3 declared.
  f.Add(1, Body({{0, A, 5}}), {{Hour(), A, 3}}).MarkBefore = 2;
  Result r;
  ASSERT_TRUE(f.Run(r));
  EXPECT_EQ(r.Plays, 3);
}

TEST(CheckBatches, RefusalsInOrder) {
  const std::string body = Body({{0, A, 5}});
  struct Case {
    std::string what;
    // A plain function pointer accepts only lambdas without captures, so edits reach everything
    // through their arguments.
    void (*edit)(Fixture&, Batch&);
    // REF, DIGEST and LISTED are placeholders for values known only once the case's fixture
    // exists.
    std::string detail;
  };
  const std::string L = "batch 1 (device dev-1, sequence 10)";
  // Cases with two faults pin the order of checks: the credential comes before the body is looked
  // for, and the signature before both digest and receipt time. The size case is one byte past 64
  // * 1024 * 1024 = 67108864.
  const Case cases[] = {
      {"unknown credential, body absent",
       [](Fixture& f, Batch& b) {
         b.CredRef = "nobody";
         b.File = "elsewhere";
         (void)f;
       },
       "UNKNOWN_CREDENTIAL: " + L + " was signed with nobody, which the pack does not hold"},
      {"bad signature before bad digest",
       [](Fixture& f, Batch& b) {
         b.Signature = forge::DeviceSignature(f.key.get(), "other");
         b.SHA256 = std::string(64, '0');
       },
       "BAD_SIGNATURE: " + L + ": the signature does not verify with " + "REF"},
      {"digest", [](Fixture&, Batch& b) { b.SHA256[0] = b.SHA256[0] == 'a' ? 'b' : 'a'; },
       "HASH_MISMATCH: " + L + ": the body hashes to DIGEST, the manifest lists LISTED"},
      {"uppercase digest",
       [](Fixture&, Batch& b) {
         // Same digest value in capitals: the comparison is on the text, so it is refused.
         for (char& c : b.SHA256) c = static_cast<char>(std::toupper(c));
       },
       "HASH_MISMATCH: " + L + ": the body hashes to DIGEST, the manifest lists LISTED"},
      {"milliseconds", [](Fixture&, Batch& b) { b.ReceivedAt = "2024-05-01T12:00:00.123Z"; },
       "BAD_MANIFEST: batch 1: received_at is not a UTC time with microseconds"},
      {"milliseconds and bad signature",
       [](Fixture&, Batch& b) {
         b.ReceivedAt = "2024-05-01T12:00:00.123Z";
         b.Signature = "AAAA";
       },
       "BAD_SIGNATURE: " + L + ": the signature does not verify with REF"},
      {"zone offset", [](Fixture&, Batch& b) { b.ReceivedAt = "2024-05-01T12:00:00.000001+00:00"; },
       "BAD_MANIFEST: batch 1: received_at is not a UTC time with microseconds"},
      {"not a play batch",
       [](Fixture& f, Batch& b) {
         f.members.back().data = "{}";
         // Digest and signature are redone for the new body; otherwise an earlier check would
         // refuse it before parsing.
         b.SHA256 = crypto::Sha256Hex("{}");
         b.Signature = forge::DeviceSignature(f.key.get(), "{}");
       },
       "RECOUNT_MISMATCH: " + L + ": batch body: not a velmo.pop/1 batch"},
      {"declared for another approval",
       [](Fixture&, Batch& b) {
         // One hour is declared and one recounted, so the hour counts agree and the mismatch
         // surfaces in the per-approval comparison.
         b.Contrib = {{Hour(), B, 5}};
       },
       "RECOUNT_MISMATCH: " + L + ": 5 play(s) of " + A + " in the hour 2024-05-01T10:00:00Z, the manifest lists 0"},
      {"declared zero plays for an extra hour",
       [](Fixture&, Batch& b) {
         // An entry with zero plays still counts as a listed hour, giving 2 against 1.
         b.Contrib.push_back({Hour(3600), A, 0});
       },
       "RECOUNT_MISMATCH: " + L + ": the records give 1 hour(s) of plays, the manifest lists 2"},
      {"declared too few",
       [](Fixture&, Batch& b) {
         b.Contrib = {{Hour(), A, 4}};
       },
       "RECOUNT_MISMATCH: " + L + ": 5 play(s) of " + A + " in the hour 2024-05-01T10:00:00Z, the manifest lists 4"},
      {"hour with an offset",
       [](Fixture&, Batch& b) {
         // This is the same instant as 10:00Z, but the hour must be written in the UTC form.
         b.Contrib = {{"2024-05-01T16:00:00+06:00", A, 5}};
       },
       "BAD_MANIFEST: " + L + ": bad hour \"2024-05-01T16:00:00+06:00\""},
      {"body over the limit", [](Fixture& f, Batch&) { f.members.back() = forge::Filled("batches/1.txt", 67108865); },
       "HASH_MISMATCH: " + L + ": batches/1.txt is larger than 67108864 bytes"},
      {"bad checksum", [](Fixture& f, Batch&) { f.members.back() = f.members.back().WithCrc(1); },
       "HASH_MISMATCH: " + L + ": CRC error"},
  };
  for (const Case& c : cases) {
    Fixture f;
    Batch& b = f.Add(1, body, {{Hour(), A, 2}, {Hour(), A, 3}});
    // The edit has to run before the placeholders are filled, since LISTED takes the digest as
    // edited.
    c.edit(f, b);
    std::string expected = c.detail;
    if (auto at = expected.find("REF"); at != std::string::npos) expected.replace(at, 3, f.ref);
    if (auto at = expected.find("DIGEST"); at != std::string::npos) expected.replace(at, 6, crypto::Sha256Hex(body));
    if (auto at = expected.find("LISTED"); at != std::string::npos) expected.replace(at, 6, b.SHA256);
    EXPECT_EQ(f.Detail(), expected) << c.what;
  }
}

TEST(CheckBatches, CertificateCredentialsChainAtEachReceipt) {
  const platform::Instant from = forge::At("2024-01-01T00:00:00Z"), to = forge::At("2026-01-01T00:00:00Z");
  const forge::Cert root =
      forge::MakeCert({.commonName = "root", .ca = true, .notBefore = from, .notAfter = to}, nullptr);
  const forge::Cert ca =
      forge::MakeCert({.commonName = "device CA", .ca = true, .notBefore = from, .notAfter = to}, &root);
  const forge::Cert dev =
      forge::MakeCert({.commonName = "dev-1", .notBefore = from, .notAfter = forge::At("2024-05-01T12:00:00Z")}, &ca);

  Fixture f;
  f.members = {forge::Stored("keys/dev.pem", dev.pem()), forge::Stored("keys/device-ca.pem", ca.pem())};
  f.manifest.Keys = {Key{"dev", "certificate", "dev-1", "keys/dev.pem"}};
  // Add signs with this key and records this ref, so both must be switched to the certificate
  // before any batch is added.
  f.key = dev.key;
  f.ref = "dev";
  // Only the root is in the pool; the intermediate CA comes from the pack's own members.
  f.roots = forge::PoolOf({root});

  // Exactly the certificate's notAfter, which still counts as in force.
  f.Add(1, Body({}), {}).ReceivedAt = "2024-05-01T12:00:00.000000Z";
  EXPECT_EQ(f.Detail(), "passed");
  // One microsecond past expiry is refused, although the message prints whole seconds and so shows
  // the expiry time itself.
  f.Add(2, Body({}), {}).ReceivedAt = "2024-05-01T12:00:00.000001Z";
  EXPECT_EQ(f.Detail(),
            "UNKNOWN_CREDENTIAL: batch 2 (device dev-1, sequence 20): the certificate dev does not chain to the root "
            "on the day of receipt: the certificate was not in force on 2024-05-01T12:00:00Z");
  // A malformed receipt time skips the chain check; the row check reports it.
  f.manifest.Batches[1].ReceivedAt = "2030-01-01T00:00:00Z";
  EXPECT_EQ(f.Detail(), "BAD_MANIFEST: batch 2: received_at is not a UTC time with microseconds");
}

TEST(CheckBatches, RowNeedsAReceiptTime) {
  Batch b;
  b.ID = 42;
  // Exactly six fractional digits and a T separator are required, and the date must exist: 30
  // February is refused.
  for (const char* bad : {"", "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.1234567Z", "2024-05-01 12:00:00.123456Z",
                          "2024-02-30T12:00:00.123456Z"}) {
    b.ReceivedAt = bad;
    platform::Result<pop::BatchRow> row = Row(b, "d");
    ASSERT_FALSE(row) << bad;
    EXPECT_EQ(row.error().message(), "batch 42: received_at is not a UTC time with microseconds");
  }
  b.ReceivedAt = "2024-05-01T12:00:00.123456Z";
  EXPECT_EQ(Row(b, "d").value().ReceivedAt, (platform::Instant{1714564800, 123456000}));
}

}  // namespace
}  // namespace evidence
