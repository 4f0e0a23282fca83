// seal FILE.json --ca root.pem [--at RFC3339] [--batch-proof FILE.json]: a
// daily stats seal as the service publishes it is signed under the user's
// roots, its readable body is the signed body, a batch (when given) is one of
// the rows it covers, and the seal itself is a leaf of a digested ledger day.
//
// Each check that passes prints its "OK" line at once, so a run that stops
// later shows how far it got before the result line.
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "cmd/velmo-verify/commands.h"
#include "jcs/jcs.h"
#include "pop/seal.h"
#include "seal/seal_file.h"
#include "seal/stats_seal.h"

namespace cli {

namespace {

struct SealArgs {
  std::string file;
  std::string ca;
  std::string batchProof;  // "" when not given
  platform::Instant at;
};

// "--ca", "--at" and "--batch-proof" take the next argument whatever it looks
// like; anything else is the seal file, and there is exactly one.
SealArgs readArgs(const Args& args, platform::Instant now) {
  const Options o = readOptions(args, {"--ca", "--at", "--batch-proof"});
  if (o.positional.size() != 1) usage();
  SealArgs a{o.positional[0], o.value("--ca"), o.value("--batch-proof"), atInstant(o, now)};
  if (a.file.empty() || a.ca.empty()) usage();
  return a;
}

// The seal file and the bytes it was read from: the body is canonicalized
// from those bytes exactly as written, not from a re-encoding of them.
seal::SealFile readSealFile(const std::string& path, std::string& bytes) {
  bytes = readFile(path);
  auto doc = json::Parse(bytes, json::Trailing::kWhiteSpaceOnly);
  if (!doc) failInput(path + ": " + doc.error().message());
  seal::SealFile f;
  if (auto decoded = seal::DecodeSealFile(*doc, json::Where{"main.sealFile"}, f); !decoded)
    failInput(path + ": " + decoded.error().message());
  return f;
}

// The 1-based place of a 0-based index as a file states it; the index is not
// examined, so even the largest int prints its true successor.
std::string place(std::int64_t index) {
  std::int64_t n = 0;
  if (__builtin_add_overflow(index, 1, &n)) return "9223372036854775808";
  return fmt::format("{}", n);
}

void checkBatchProof(const std::string& path, const pop::SealBody& body) {
  pop::BatchProof proof;
  readJSONWith(path,
               [&](const json::Value& v) { return pop::DecodeBatchProof(v, json::Where{"pop.BatchProof"}, proof); });
  if (proof.Day != body.Day)
    fail(2, "BAD_BATCH_PROOF", fmt::format("the proof is for {}, the seal is for {}", proof.Day, body.Day));
  if (auto checked = proof.Check(body.Root); !checked) fail(2, "BAD_BATCH_PROOF", checked.error().message());
  out(fmt::format("OK batch {} (sequence {}) is in the seal, place {} of {}\n", proof.BatchID, proof.BatchSeq,
                  place(proof.Index), proof.BatchCount));
}

void checkLedger(const seal::SealFile& f, const seal::StatsSeal& sealed) {
  if (!f.Ledger || !f.Ledger->Proof)
    fail(6, "PENDING_LEDGER", "the ledger day that holds the seal is not digested yet; fetch the seal again later");
  const seal::LedgerRecord& record = *f.Ledger;
  if (auto checked = seal::CheckLedgerRecord(record, sealed); !checked)
    fail(2, "BAD_LEDGER_PROOF", checked.error().message());
  const ledger::Proof& proof = *record.Proof;
  out(
      fmt::format("OK the seal is leaf {} of {} on ledger day {}, digest {} ({}); check the Bitcoin block with: "
                  "velmo-verify ledger --day {} ...\n",
                  place(proof.Index), proof.LeafCount, record.Day, record.Digest, record.Status, record.Day));
}

}  // namespace

void sealCmd(const Args& args, platform::Instant now) {
  const SealArgs a = readArgs(args, now);
  const pki::Pool roots = loadRoots(a.ca);
  std::string bytes;
  const seal::SealFile f = readSealFile(a.file, bytes);

  auto sealed = seal::VerifyStatsSeal(f.Signature, roots, a.at);
  if (!sealed) fail(2, "BAD_SEAL", sealed.error().message());
  const pop::SealBody& body = sealed->Body;

  auto canonical = jcs::Canonicalize(f.BodyText(bytes));
  if (!canonical || *canonical != sealed->Content)
    fail(2, "BAD_SEAL", "the body in the file is not the body that was signed");
  if (f.Day != body.Day)
    fail(2, "BAD_SEAL", fmt::format("the file is for {}, the signed seal is for {}", f.Day, body.Day));
  out(fmt::format("OK day {}, {} batch(es), {} record(s), root {}, previous seal {}\n", body.Day, body.BatchCount,
                  body.RecordCount, body.Root, body.PrevSealSHA256));

  if (!a.batchProof.empty()) checkBatchProof(a.batchProof, body);
  checkLedger(f, *sealed);
}

}  // namespace cli
