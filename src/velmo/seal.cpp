// The seal check: a daily stats seal as the service publishes it. Each part
// that passes adds its "OK" line at once, so a check that stops later shows
// how far it got before the result line.
#include <fmt/core.h>

#include "crypto/digest.h"
#include "json/json.h"
#include "pop/seal.h"
#include "seal/seal_file.h"
#include "seal/stats_seal.h"
#include "velmo/frame.h"

namespace velmo {

namespace {

// The batch proof places a batch among the seal's rows; false when the
// outcome is final.
bool CheckBatchProof(SealOutcome& o, const Input& input, const pop::SealBody& body) {
  // Stays local until it has passed; only then are its fields copied into the details.
  pop::BatchProof proof;
  if (auto read = ReadJson(
          input, [&](const json::Value& v) { return pop::DecodeBatchProof(v, json::Where{"pop.BatchProof"}, proof); });
      !read) {
    // Changes the outcome in place, so the "OK" line already written for the seal's body stays on
    // `out`.
    SetBadInput(o, read.error().message());
    return false;
  }
  // Compared before the proof itself, so a proof of another day is answered with both days by
  // name.
  if (proof.Day != body.Day) {
    SetCode(o, Code::kBadBatchProof, fmt::format("the proof is for {}, the seal is for {}", proof.Day, body.Day));
    return false;
  }
  // The root comes from the verified body, which ties the batch to this seal and not merely to a
  // root the proof states.
  if (auto checked = proof.Check(body.Root); !checked) {
    SetCode(o, Code::kBadBatchProof, checked.error().message());
    return false;
  }
  o.details.batchChecked = true;
  o.details.batchId = proof.BatchID;
  o.details.batchSeq = proof.BatchSeq;
  o.details.batchIndex = proof.Index;
  o.details.batchRows = proof.BatchCount;
  // The index counts from 0 and the text from 1: index 4 of 10 rows prints "place 5 of 10".
  o.out += fmt::format("OK batch {} (sequence {}) is in the seal, place {} of {}\n", proof.BatchID, proof.BatchSeq,
                       Place(proof.Index), proof.BatchCount);
  return true;
}

// Last step of the seal check. It returns nothing because the outcome is final either way: a
// failure sets its code, and success keeps the OK from Begin.
void CheckLedger(SealOutcome& o, const seal::SealFile& f, const seal::StatsSeal& sealed) {
  // Both the record and its proof must be present; the dereferences below rely on this. A seal
  // without them ends with status 6, although its body has verified.
  if (!f.Ledger || !f.Ledger->Proof) {
    SetCode(o, Code::kPendingLedger,
            "the ledger day that holds the seal is not digested yet; fetch the seal again later");
    return;
  }
  const seal::LedgerRecord& record = *f.Ledger;
  // Checked against the result of VerifySealFile, so the ledger step must come after it.
  if (auto checked = seal::CheckLedgerRecord(record, sealed); !checked) {
    SetCode(o, Code::kBadLedgerProof, checked.error().message());
    return;
  }
  const ledger::Proof& proof = *record.Proof;
  o.details.ledgerChecked = true;
  o.details.ledgerDay = record.Day;
  o.details.ledgerDigest = record.Digest;
  o.details.ledgerStatus = record.Status;
  o.details.leafIndex = proof.Index;
  o.details.leafCount = proof.LeafCount;
  o.out += fmt::format(
      "OK the seal is leaf {} of {} on ledger day {}, digest {} ({}); check the Bitcoin block with: "
      "velmo-verify ledger --day {} ...\n",
      Place(proof.Index), proof.LeafCount, record.Day, record.Digest, record.Status, record.Day);
}

SealOutcome RunSeal(const Roots& roots, const Input& input, const SealOptions& options) {
  SealOutcome o = Begin<SealOutcome>(Check::kSeal);
  const platform::Instant at = AtOrNow(options.at);
  auto pool = PoolOf(roots);
  if (!pool) return BadInput(std::move(o), pool.error().message());

  // The body is canonicalized from the bytes exactly as written.
  auto bytes = Read(input);
  if (!bytes) return BadInput(std::move(o), bytes.error().message());
  // The digests of the bytes as checked, so that a caller comparing seals
  // across days or with packs needs no second read of the file.
  o.details.fileSha256 = crypto::Sha256Hex(*bytes);
  auto doc = json::Parse(*bytes, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return BadInput(std::move(o), input.name + ": " + doc.error().message());
  seal::SealFile f;
  if (auto decoded = seal::DecodeSealFile(*doc, json::Where{"main.sealFile"}, f); !decoded)
    return BadInput(std::move(o), input.name + ": " + decoded.error().message());
  o.details.sealSha256 = crypto::Sha256Hex(f.Signature);

  auto sealed = seal::VerifySealFile(f, *bytes, **pool, at);
  if (!sealed) return Finish(std::move(o), Code::kBadSeal, sealed.error().message());
  const pop::SealBody& body = sealed->Body;
  o.details.signedBody = true;
  o.details.day = body.Day;
  o.details.batchCount = body.BatchCount;
  o.details.recordCount = body.RecordCount;
  o.details.root = body.Root;
  o.details.prevSealSha256 = body.PrevSealSHA256;
  o.out += fmt::format("OK day {}, {} batch(es), {} record(s), root {}, previous seal {}\n", body.Day, body.BatchCount,
                       body.RecordCount, body.Root, body.PrevSealSHA256);

  if (options.batchProof && !CheckBatchProof(o, *options.batchProof, body)) return o;
  CheckLedger(o, f, *sealed);
  return o;
}

}  // namespace

SealOutcome VerifySeal(const Roots& roots, const Input& seal, const SealOptions& options) {
  return Guard<SealOutcome>(Check::kSeal, [&] { return RunSeal(roots, seal, options); });
}

}  // namespace velmo
