// Fuzzes the readers of a seal's proofs file and ledger file: any bytes give
// a record or an error, and a decoded proofs file's paths can be walked
// against a batch row and a decoded ledger proof checked against a subject.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evidence/seals.h"
#include "json/json.h"
#include "seal/ledger_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::Result<json::Document> doc = json::Parse(bytes, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return 0;

  evidence::ProofFile proofs;
  if (evidence::DecodeProofFile(*doc, json::Where{"evidence.ProofFile"}, proofs)) {
    const pop::BatchRow row{1, "dev-1", 1, std::string(64, 'a'), platform::Instant{1714564800, 0}};
    for (const auto& [id, proof] : proofs.Batches) (void)pop::VerifyBatch(row, proof.Path, std::string(32, '\0'));
  }
  seal::LedgerRecord ledger;
  if (seal::DecodeLedgerRecord(*doc, json::Where{"evidence.ledgerFile"}, ledger) && ledger.Proof)
    (void)ledger.Proof->CheckSubject("stats:2024-05-01");
  return 0;
}
