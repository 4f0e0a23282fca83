// Batch rows, daily stats seal bodies and batch proofs.
//
// Each batch the service receives becomes a `BatchRow`; a day's seal signs
// the Merkle root over the rows' hashes. A `BatchProof` shows one row to be
// under a seal's root:
//
//   VV_ASSIGN_OR_RETURN(pop::SealBody body, pop::ParseSealBody(signedContent));
//   pop::BatchProof proof;
//   VV_RETURN_IF_ERROR(pop::DecodeBatchProof(doc, json::Where{"pop.BatchProof", ""}, proof));
//   VV_RETURN_IF_ERROR(proof.Check(body.Root));
//   // "the path does not lead from the batch to the root"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/json.h"
#include "ledger/decode.h"
#include "ledger/merkle.h"
#include "platform/error.h"
#include "platform/time.h"

namespace pop {

// A received batch as the seal sees it.
struct BatchRow {
  std::int64_t ID = 0;
  std::string Owner;  // the device that sent the batch
  std::int64_t BatchSeq = 0;
  std::string SHA256;  // of the batch body, lowercase hex, hashed as stored
  platform::Instant ReceivedAt;

  // The canonical JSON of {"batch_id", "batch_seq", "owner", "received_at",
  // "sha256"}, with "received_at" in UTC to the microsecond
  // ("2024-06-10T06:00:00.000000Z"). Fails when an integer is beyond 2^53 in
  // magnitude or a text is not valid UTF-8.
  platform::Result<std::string> Canonical() const;

  // SHA-256 of the canonical bytes (32 bytes); 32 zero bytes when the row
  // has no canonical form.
  std::string Hash() const;
};

// "YYYY-MM-DDThh:mm:ss.ffffffZ": the instant in UTC, microseconds truncated.
std::string FormatMicros(const platform::Instant& t);

// True when the path leads from the row's hash to `root` (32 bytes).
bool VerifyBatch(const BatchRow& row, const std::vector<ledger::Step>& path, std::string_view root);

// The signed body of a daily stats seal.
struct SealBody {
  std::int64_t V = 0;            // "v": 1
  std::string Env;               // "env": not empty
  std::string Day;               // "day": YYYY-MM-DD
  std::int64_t BatchCount = 0;   // "batch_count"
  std::int64_t RecordCount = 0;  // "record_count"
  std::string Root;              // "root": 64 lowercase hex
  std::string PrevSealSHA256;    // "prev_seal_sha256": 64 lowercase hex
};

// Reads a stats seal body strictly: exactly the seven members, exactly
// named. Errors, checked in this order:
//   "stats seal body: not a JSON object"
//   "stats seal body: not a version 1 stats seal"   (members)
//   "stats seal body: %v"                           (a member of the wrong type)
//   "stats seal body: bad day"
//   "stats seal body: not a version 1 stats seal"   (v is not 1, or env is empty)
//   "stats seal body: negative count"
//   "stats seal body: root and previous seal must be SHA-256 in hex"
platform::Result<SealBody> ParseSealBody(std::string_view body);

// A proof that one batch row is under a seal's root.
struct BatchProof {
  std::int64_t V = 0;              // "v"; not judged
  std::string Day;                 // "day"; compared by the seal command
  std::int64_t BatchID = 0;        // "batch_id"
  std::string Owner;               // "owner"
  std::int64_t BatchSeq = 0;       // "batch_seq"
  std::string SHA256;              // "sha256"
  std::string ReceivedAt;          // "received_at": UTC with six fractional digits
  std::int64_t Index = 0;          // "index": place among the day's rows, from 0
  std::int64_t BatchCount = 0;     // "batch_count"
  std::vector<ledger::Step> Path;  // "path"
  std::string Root;                // "root"

  // Checks the proof against the root of the seal's body. Errors:
  //   "received_at is not a UTC time with microseconds"
  //   "the proof is for another root than the seal's"
  //   "the path does not lead from the batch to the root"
  platform::Status Check(std::string_view sealRoot) const;
};

// Lenient reader of a batch proof file's parsed document.
platform::Status DecodeBatchProof(const json::Value& v, const json::Where& where, BatchProof& out);

}  // namespace pop
