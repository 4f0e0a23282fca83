// Evidence packs made to order: a valid pack by default (a manifest signed by
// the test PKI's status signer, a bare device key, play batches whose bodies
// are real "velmo.pop/1" batches with matching contributions, the day's
// stats seal with its batch proofs and ledger proof, one impression line),
// so a test changes one thing and expects one result code.
//
//   forge::EvidencePack p;                          // batches 1 and 2 on 2024-05-01, sealed, in the ledger
//   p.batches[1].tier = "Signed";                   // a high-level change ...
//   p.set["batches_root"] = "\"00\"";               // ... or a raw manifest member
//   forge::Replace(members, "batches/1.json", "x");  // ... or a member after building
//   forge::WriteFile(path, p.Zip());
//
// Everything is valid at forge::kPackAt (2024-05-10T00:00:00Z) under
// forge::Pki().root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/time.h"
#include "support/forge_keys.h"
#include "support/forge_pki.h"
#include "support/forge_zip.h"

namespace forge {

inline constexpr const char* kPackAtText = "2024-05-10T00:00:00Z";
inline constexpr const char* kApprovalA = "VLX-2024-000001";
inline constexpr const char* kApprovalB = "VLX-2024-000002";

// A JSON object written member by member in insertion order; `set` replaces
// a member in place or appends it, and takes the value as raw JSON.
struct Obj {
  std::vector<std::pair<std::string, std::string>> members;
  Obj& set(const std::string& key, const std::string& raw);
  void erase(const std::string& key);
  std::string text() const;
};

// `count` plays of one approval whose ends fall in the UTC hour `hour`.
struct HourPlays {
  std::string hour;  // "2024-05-01T10:00:00Z"
  std::string approval;
  int count = 0;
};

struct PackBatch {
  std::int64_t id = 0;
  std::string device = "dev-1";
  std::int64_t seq = 0;
  std::string day = "2024-05-01";
  std::string receivedAt = "2024-05-01T12:00:00.000000Z";
  std::string tier = "mtls";
  std::string structure = "S1";
  std::int64_t markBefore = 0;
  bool partial = false;
  bool inPack = true;                      // false: listed, body left out of the pack
  std::vector<HourPlays> plays;            // the body's plays and the declared contributions
  std::optional<std::string> body;         // this body instead of one made from `plays`
  std::optional<std::string> contrib;      // raw "contrib" instead of one made from `plays`
  std::string credRef;                     // default: the pack's device credential
  std::map<std::string, std::string> set;  // raw members of the manifest entry, applied last
};

// A seal's three members and what the manifest entry says of it.
struct SealMembers {
  std::string signedSeal;  // the signed stats seal
  std::string bodySHA256;  // of its signed body
  std::string root;        // its root
  std::string proofs;      // the proofs file
  std::string ledger;      // the ledger file
  std::int64_t batchCount = 0;
};

struct PackSeal {
  std::string day = "2024-05-01";
  enum class LedgerState { kProof, kNotInPack, kNullProof };
  LedgerState ledger = LedgerState::kProof;
  std::map<std::string, std::string> set;  // raw members of the manifest entry, applied last
  // A seal made elsewhere (a published seal of the day, over more batches
  // than the pack holds), carried as it stands instead of one made over the
  // pack's batches with a ledger day of its own.
  std::optional<SealMembers> given;
};

// A play batch body of the plays: one 15-second play per event, numbered
// from 1, with a media digest.
std::string PopBody(const std::vector<HourPlays>& plays, std::int64_t batchSeq = 1);

// A signed status document as the service signs manifests and seals.
std::string StatusDocument(const std::string& content, const Cert& signer,
                           const platform::Instant& signingTime = At("2024-05-01T00:05:00Z"));

// An impression line billing `plays` mtls plays of one approval in one hour,
// at 1000 thousandths per play and 2500 tiyn per thousand units.
struct LineValues {
  std::int64_t accrual = 7;
  std::string sourceRef = "R-1";
  std::string approval = kApprovalA;
  std::string hour = "2024-05-01T10:00:00Z";
  std::int64_t plays = 5;
  std::string createdAt = "2024-05-02T00:00:00Z";
  std::string periodStart = "2024-05-01";
  std::string periodEnd = "2024-05-31";
};
std::string ImpressionLine(const LineValues& v);

struct EvidencePack {
  EvidencePack();  // batches 1 and 2, a seal of 2024-05-01 with its ledger proof, one line

  Cert signer;  // signs the manifest and the seals
  std::shared_ptr<EVP_PKEY> deviceKey;
  // When set: the credential is this device certificate (kind "certificate",
  // reference "cert:" and the first batch's device; `deviceKey` must then be
  // its key), and `deviceCAs` go to "keys/device-ca.pem" in this order.
  std::optional<Cert> deviceCert;
  std::vector<Cert> deviceCAs;
  std::vector<PackBatch> batches;
  std::vector<PackSeal> seals;
  std::string env = "test";
  std::vector<std::string> lines;          // raw JSON of each line
  std::vector<std::string> exclusions;     // raw JSON of each exclusion
  std::map<std::string, std::string> set;  // raw top-level members, applied last
  // Changes to the members after building and before zipping.
  std::function<void(std::vector<ZipMember>&)> tamper;

  // The impression line billing every mtls play of the default batches: 5
  // plays of approval A in the 10:00 hour, at 1000 thousandths per play and
  // 2500 tiyn per thousand units.
  static std::string DefaultLine();

  // The root of the rows of the batches in the pack (all listed batches
  // with `all`), as the manifest's "batches_root" holds it by default.
  std::string BatchesRoot(bool all = false) const;
  std::string Manifest() const;            // the manifest text that is signed
  std::vector<ZipMember> Members() const;  // every member, tamper applied
  std::string Zip() const;
  // Writes the pack and returns its path.
  std::string Write(const std::filesystem::path& path) const;
};

// A busy screen's day: `batches` batches from one device with `playsPerBatch`
// plays each of approval A in the 10:00 hour, received a second apart, one
// seal over all of them with its ledger proof, and one impression line that
// bills every play. Valid at kPackAt, like the default pack.
EvidencePack LargePack(int batches, int playsPerBatch);

void Replace(std::vector<ZipMember>& members, const std::string& name, const std::string& data);
void Remove(std::vector<ZipMember>& members, const std::string& name);

}  // namespace forge
