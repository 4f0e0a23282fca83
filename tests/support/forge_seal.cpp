/*
 * Assembles seal and proof JSON from batch rows and ledger inputs. Row hashes give a Merkle root,
 * the root goes into the seal body, and the body joins the signed seal and ledger record in the
 * file text. BatchProof computes its root from the rows it is given, so it matches a seal only for
 * the same rows in the same order. Nothing is signed here; the caller supplies the signed bytes.
 */
#include "support/forge_seal.h"

#include <stdexcept>

#include "ledger/encode.h"
#include "ledger/merkle.h"
#include "platform/encoding.h"

namespace forge {

namespace {

// Keeps the row order, since a hash's position is its leaf index in the tree.
std::vector<std::string> rowHashes(const std::vector<pop::BatchRow>& rows) {
  std::vector<std::string> hashes;
  hashes.reserve(rows.size());
  for (const pop::BatchRow& r : rows) hashes.push_back(r.Hash());
  return hashes;
}

}  // namespace

std::string JsonText(const jcs::Value& value) {
  auto text = jcs::Marshal(value);
  if (!text) throw std::runtime_error("forge_seal: " + text.error().message());
  return *text;
}

std::string RowsRoot(const std::vector<pop::BatchRow>& rows) {
  return platform::HexEncode(ledger::Root(rowHashes(rows)));
}

jcs::Map SealBody(const SealValues& v) {
  return jcs::Map{{"v", 1},
                  {"env", v.env},
                  {"day", v.day},
                  {"batch_count", v.batchCount},
                  {"record_count", v.recordCount},
                  {"root", v.root},
                  {"prev_seal_sha256", v.prevSealSHA256}};
}

jcs::Value SealLedgerRecord(const ledger::Inputs& inputs, std::size_t index, const std::string& status) {
  return jcs::Map{{"day", inputs.Day},
                  {"status", status},
                  {"digest", inputs.Digest},
                  {"proof", ledger::ProofJSON(ledger::ProofOf(inputs, index))}};
}

std::string SealFile(const std::string& day, const jcs::Map& body, const std::string& signedSeal,
                     const jcs::Value& ledger) {
  // The signed seal is raw bytes, hence the base64. It is not compared with `body`, so a test can
  // pair a body with a signature over something else.
  return JsonText(jcs::Map{
             {"day", day}, {"body", body}, {"signature", platform::Base64StdEncode(signedSeal)}, {"ledger", ledger}}) +
         "\n";
}

jcs::Map BatchProof(const std::string& day, const std::vector<pop::BatchRow>& rows, std::size_t index) {
  // Computed once for both the path and the root, so the two describe the same tree.
  const std::vector<std::string> hashes = rowHashes(rows);
  jcs::List path;
  for (const ledger::Step& s : ledger::PathOf(hashes, index)) path.push_back(ledger::StepJSON(s));
  // `index` counts from zero and must be below rows.size(), as this access has no bounds check.
  const pop::BatchRow& row = rows[index];
  return jcs::Map{{"v", 1},
                  {"day", day},
                  {"batch_id", row.ID},
                  {"owner", row.Owner},
                  {"batch_seq", row.BatchSeq},
                  {"sha256", row.SHA256},
                  {"received_at", pop::FormatMicros(row.ReceivedAt)},
                  {"index", static_cast<std::int64_t>(index)},
                  {"batch_count", static_cast<std::int64_t>(rows.size())},
                  {"path", std::move(path)},
                  {"root", platform::HexEncode(ledger::Root(hashes))}};
}

}  // namespace forge
