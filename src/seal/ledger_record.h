// Where a stats seal stands in the transparency ledger: the ledger day that
// holds the seal, that day's digest and the inclusion proof of the seal's
// leaf. The same record is the "ledger" member of a published seal file and
// the ledger file of a seal in an evidence pack.
//
//   seal::LedgerRecord r;
//   VV_RETURN_IF_ERROR(seal::DecodeLedgerRecord(doc, json::Where{"evidence.ledgerFile"}, r));
//   if (!r.Proof) return pending();                     // the day has no digest yet
//   VV_RETURN_IF_ERROR(seal::CheckLedgerRecord(r, verifiedSeal));
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "json/json.h"
#include "ledger/proof.h"
#include "platform/error.h"
#include "seal/stats_seal.h"

namespace seal {

struct LedgerRecord {
  std::string Day;                     // "day": the ledger day holding the seal
  std::string Status;                  // "status": printed by the seal command, never judged
  std::string Digest;                  // "digest": that day's digest
  std::optional<ledger::Proof> Proof;  // "proof": absent or null while the day is pending
};

// Reads the record leniently (names without regard to letter case, unknown
// members ignored, the later of two equal members wins); `where.type` names
// the record in the decoder's messages.
platform::Status DecodeLedgerRecord(const json::Value& v, const json::Where& where, LedgerRecord& out);

// The seal is the leaf the record's proof proves; `record.Proof` must be
// present. Errors, checked in this order:
//   "the proof is not for the ledger day and digest the file names"
//   "the ledger leaf is not the hash of this seal"      (kind "stats_seal", SHA-256 of the signed content)
//   the proof's own subject error for "stats:" and the signed day (ledger::Proof::CheckSubject)
platform::Status CheckLedgerRecord(const LedgerRecord& record, const StatsSeal& sealed);

}  // namespace seal
