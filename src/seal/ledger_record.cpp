/*
 * Reads a seal's ledger record and ties its inclusion proof to the seal. Decoding accepts a record
 * without a proof, so callers test for one before CheckLedgerRecord.
 */
#include "seal/ledger_record.h"

#include "crypto/digest.h"
#include "ledger/decode.h"

namespace seal {

using platform::Status;

Status DecodeLedgerRecord(const json::Value& v, const json::Where& where, LedgerRecord& out) {
  return json::ReadObject(
      v, where, json::Mode::kLenient,
      {json::Str("day", out.Day), json::Str("status", out.Status), json::Str("digest", out.Digest),
       json::Optional<ledger::Proof>("proof", out.Proof,
                                     [](const json::Value& p, const json::Where& w, ledger::Proof& proof) {
                                       return ledger::DecodeProof(p, w, proof);
                                     })});
}

Status CheckLedgerRecord(const LedgerRecord& record, const StatsSeal& sealed) {
  // Dereferenced without a test: an absent proof here is undefined behaviour, not an error.
  const ledger::Proof& proof = *record.Proof;
  if (proof.Day != record.Day || proof.Digest != record.Digest)
    return platform::Fail("the proof is not for the ledger day and digest the file names");
  // The hash is taken over the signed octets, not over a re-encoding of the parsed body.
  if (proof.Leaf.Kind != "stats_seal" || proof.Leaf.SHA256 != crypto::Sha256Hex(sealed.Content))
    return platform::Fail("the ledger leaf is not the hash of this seal");
  return proof.CheckSubject("stats:" + sealed.Body.Day);
}

}  // namespace seal
