// Published stats seals made to order: the seal body over a day's batch rows,
// the seal file with its ledger record, and the proof of one batch.
//
//   std::string root = forge::RowsRoot(rows);
//   jcs::Map body = forge::SealBody({.env = "demo", .day = day, ...});
//   std::string file = forge::SealFile(day, body, signedSeal, forge::SealLedgerRecord(inputs, index));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jcs/jcs.h"
#include "ledger/inputs.h"
#include "pop/seal.h"

namespace forge {

// The canonical JSON text of a value; throws on a value that has none.
std::string JsonText(const jcs::Value& value);

// The Merkle root over the rows' hashes in the given order, in hex.
std::string RowsRoot(const std::vector<pop::BatchRow>& rows);

struct SealValues {
  std::string env;
  std::string day;
  std::int64_t batchCount = 0;
  std::int64_t recordCount = 0;
  std::string root;
  std::string prevSealSHA256;
};
jcs::Map SealBody(const SealValues& v);

// The ledger record of a seal whose leaf is at `index` of a ledger day:
// {"day", "status", "digest", "proof"}.
jcs::Value SealLedgerRecord(const ledger::Inputs& inputs, std::size_t index, const std::string& status = "anchored");

// The seal file as the service publishes it, with a line feed: the day, the
// readable body, the signed seal in base64, the ledger record.
std::string SealFile(const std::string& day, const jcs::Map& body, const std::string& signedSeal,
                     const jcs::Value& ledger);

// The batch proof of the row at `index` of a day's rows.
jcs::Map BatchProof(const std::string& day, const std::vector<pop::BatchRow>& rows, std::size_t index);

}  // namespace forge
