// Sample evidence packs for "velmo-verify evidence", signed under the demo
// root that the signed-document samples write (demo-root.pem: the test PKI of
// this process; it is written here as well, with the same content, so these
// packs can be made on their own). Each pack holds two play batches of
// 2024-05-01 from one screen, the day's stats seal and one billing line:
//
//   velmo-verify evidence evidence-clean.zip --ca demo-root.pem --at 2025-03-10T12:00:00Z
//       -> 2 batch(es) verified, 5 play(s) recounted, 1 seal(s) checked
//          line 7  R-1  5 plays  5.000 units  0.13 KZT
//          OK                                                  (status 0)
//   velmo-verify evidence evidence-partial.zip --ca demo-root.pem --at 2025-03-10T12:00:00Z
//       -> ... PARTIAL (status 9): batch 2 is taken as declared
//   velmo-verify evidence evidence-pending.zip --ca demo-root.pem --at 2025-03-10T12:00:00Z
//       -> ... PENDING_LEDGER (status 6): the seal's ledger proof is not in the pack yet
//
// The keys are made afresh on every run, so the files differ between runs.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/forge_pack.h"
#include "support/forge_pki.h"

namespace {

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

}  // namespace

void MakeEvidenceExamples(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  writeBytes(dir / "demo-root.pem", forge::Pki().root.pem());

  forge::EvidencePack clean;
  clean.env = "demo";
  clean.Write(dir / "evidence-clean.zip");

  forge::EvidencePack partial = clean;
  partial.batches[1].partial = true;
  partial.Write(dir / "evidence-partial.zip");

  forge::EvidencePack pending = clean;
  pending.seals[0].ledger = forge::PackSeal::LedgerState::kNotInPack;
  pending.Write(dir / "evidence-pending.zip");
}
