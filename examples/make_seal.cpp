// Sample files for "velmo-verify seal": the stats seal of 2025-03-09 over
// three play batches, signed by the demo status key under the demo root
// (the same root as the signed samples, demo-root.pem), entered as a leaf of
// the ledger day 2025-03-10; the proof of one of its batches; and the same
// seal as it reads before its ledger day is digested.
//
//   velmo-verify seal seal.json --ca demo-root.pem --at 2025-03-10T12:00:00Z --batch-proof seal-batch-proof.json
//   # OK day 2025-03-09, 3 batch(es), ...
//   # OK batch 1002 (sequence 57) is in the seal, place 2 of 3
//   # OK the seal is leaf ... on ledger day 2025-03-10, digest ... (anchored); ...
//   velmo-verify seal seal-pending.json --ca demo-root.pem --at 2025-03-10T12:00:00Z
//   # OK day 2025-03-09, ... then PENDING_LEDGER (status 6)
//
// The keys are made afresh on every run (forge::Pki() of this process), so
// the files differ between runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "ledger/inputs.h"
#include "pop/seal.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"
#include "support/forge_seal.h"

namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void MakeSealExamples(const std::filesystem::path& dir) {
  const auto& pki = forge::Pki();
  const std::string day = "2025-03-09";
  const std::string ledgerDate = "2025-03-10";

  // The day's received batches; the seal's root is the Merkle root over their rows.
  std::vector<pop::BatchRow> rows = {
      {1001, "screen-0042", 56, crypto::Sha256Hex("batch 56 of screen-0042"), forge::At("2025-03-09T04:15:02.250000Z")},
      {1002, "screen-0042", 57, crypto::Sha256Hex("batch 57 of screen-0042"), forge::At("2025-03-09T09:45:10.000125Z")},
      {1003, "screen-0107", 12, crypto::Sha256Hex("batch 12 of screen-0107"), forge::At("2025-03-09T17:59:59.999999Z")},
  };
  const jcs::Map body = forge::SealBody({.env = "demo",
                                         .day = day,
                                         .batchCount = static_cast<std::int64_t>(rows.size()),
                                         .recordCount = 1284,
                                         .root = forge::RowsRoot(rows),
                                         .prevSealSHA256 = crypto::Sha256Hex("stats seal of 2025-03-08")});
  const std::string content = forge::JsonText(body);

  forge::SignedDataSpec spec;
  spec.content = content;
  spec.certs = {pki.intermediate, pki.status};
  spec.signers = {
      forge::Signer{.cert = pki.status,
                    .attrs = {{forge::kOidSigningTime, {forge::asn1::UtcTime(forge::At("2025-03-10T00:02:00Z"))}}}}};
  const std::string signedSeal = forge::SignedData(spec);

  // The ledger day after the sealed day holds the seal's leaf.
  ledger::Leaf sealLeaf;
  sealLeaf.Kind = "stats_seal";
  sealLeaf.Subject = "stats:" + day;
  sealLeaf.SHA256 = crypto::Sha256Hex(content);
  sealLeaf.Time = ledgerDate + "T00:05:00Z";
  ledger::Leaf issued;
  issued.Kind = "issued";
  issued.ApprovalNumber = "KZ-2025-000123";
  issued.ManifestSHA256 = crypto::Sha256Hex("manifest of KZ-2025-000123");
  issued.SignedAt = ledgerDate + "T08:30:00Z";
  auto inputs = ledger::NewInputs(ledgerDate, R"({"day":")" + ledgerDate + R"(","env":"demo","event_count":2})",
                                  {issued, sealLeaf});
  if (!inputs) throw std::runtime_error("ledger day: " + inputs.error().message());
  std::size_t index = 0;
  while (inputs->Leaves[index].Kind != "stats_seal") ++index;

  std::filesystem::create_directories(dir);
  // The root the seal chains to: the same bytes as the signed samples' copy.
  writeText(dir / "demo-root.pem", pki.root.pem());
  writeText(dir / "seal.json", forge::SealFile(day, body, signedSeal, forge::SealLedgerRecord(*inputs, index)));
  writeText(dir / "seal-pending.json", forge::SealFile(day, body, signedSeal, nullptr));
  // The proof of the second batch.
  writeText(dir / "seal-batch-proof.json", forge::JsonText(forge::BatchProof(day, rows, 1)) + "\n");
}
