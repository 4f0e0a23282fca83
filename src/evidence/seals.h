// Seal checks: every daily stats seal a manifest lists is signed, is the
// seal the manifest names, has the present batches of its day under its
// root, and, where the pack carries its ledger proof, is that very leaf of
// the transparency ledger. Unsealed receive days and seals without a ledger
// proof yet are pending, not failures.
//
//   Result result;
//   platform::Status ok = evidence::checkSeals(pack, manifest, rows, roots, at, result);
//   // result.Seals: seals that passed; result.Pending: "seal 2024-05-01: no ledger proof in the pack yet", ...
//
// The ledger file of a seal is a seal::LedgerRecord, read and checked as the
// seal command reads and checks the "ledger" member of a seal file.
// The proofs and ledger files are read by the lenient rules (names without
// regard to case, unknown members ignored, white space only after the value).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "evidence/batches.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/result.h"
#include "json/decode.h"
#include "json/json.h"
#include "ledger/merkle.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"
#include "pop/seal.h"

namespace evidence {

// The path of one batch row to its seal's root.
struct BatchProof {
  std::int64_t Index = 0;          // "index": read, not used
  std::vector<ledger::Step> Path;  // "path"
};

// The proofs file of a seal: one path per batch of the day, keyed by the
// batch ID in decimal.
struct ProofFile {
  std::int64_t V = 0;                         // "v": 1
  std::string Day;                            // "day"
  std::map<std::string, BatchProof> Batches;  // "batches"
};

// The same file with its proofs left in the text: the seal check decodes each
// on the core that follows its path, instead of holding ten thousand decoded
// paths. Keys are matched exactly, a repeated key takes its later proof
// whole, and a null proof is an empty one. `Given` holds every proof in
// document order, those of repeated keys too: every one must decode for the
// file to be read.
struct ProofIndex {
  std::int64_t V = 0;                                  // "v": 1
  std::string Day;                                     // "day"
  std::vector<json::Value> Given;                      // "batches", each member's value
  std::unordered_map<std::string, std::size_t> ByKey;  // the batch ID to its place in Given
};

platform::Status DecodeBatchProof(const json::Value& v, const json::Where& where, BatchProof& out);
// Reads the file's members with its proofs left undecoded. The values point
// into the document, which must outlive the index.
platform::Status IndexProofFile(const json::Value& v, const json::Where& where, ProofIndex& out);
// Reads the whole file, every proof decoded.
platform::Status DecodeProofFile(const json::Value& v, const json::Where& where, ProofFile& out);

// Checks every seal of the manifest in list order against the batch rows of
// the pack; the first failure ends the check. Adds to `Seals`, `Pending` and
// `SealDigests` (one per seal member read).
platform::Status checkSeals(const PackReader& pack, const Manifest& manifest, const std::vector<CheckedRow>& rows,
                            const pki::Pool& roots, platform::Instant at, Result& result);

}  // namespace evidence
