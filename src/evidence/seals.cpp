#include "evidence/seals.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/digest.h"
#include "ledger/decode.h"
#include "platform/encoding.h"
#include "platform/parallel.h"
#include "seal/ledger_record.h"
#include "seal/stats_seal.h"

namespace evidence {

platform::Status DecodeBatchProof(const json::Value& v, const json::Where& where, BatchProof& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Int("index", out.Index),
                           json::List<ledger::Step>("path", out.Path, "[]ledger.Step",
                                                    [](const json::Value& s, const json::Where& w, ledger::Step& step) {
                                                      return ledger::DecodeStep(s, w.WithType("ledger.Step"), step);
                                                    })});
}

platform::Status DecodeProofFile(const json::Value& v, const json::Where& where, ProofFile& out) {
  return json::ReadObject(
      v, where, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("day", out.Day),
       json::Field{"batches",
                   [&out](const json::Value& m, const json::Where& w) -> platform::Status {
                     if (m.kind != json::Kind::kObject)
                       return std::unexpected(
                           json::TypeError(json::KindName(m.kind), w, "map[string]evidence.BatchProof"));
                     // Keys are matched exactly; a repeated key takes its later value
                     // whole, and a null value is an empty proof.
                     for (const json::Member& member : m.members()) {
                       BatchProof p;
                       if (!member.value.isNull()) {
                         const json::Where at = w.Member(member.name);
                         VV_RETURN_IF_ERROR(DecodeBatchProof(member.value, at.WithType("evidence.BatchProof"), p));
                       }
                       out.Batches.insert_or_assign(std::string(member.name), std::move(p));
                     }
                     return {};
                   },
                   [&out] { out.Batches.clear(); }}});
}

namespace {

// Batch paths followed in one go on a core.
constexpr std::size_t kProofsAtOnce = 512;

// A whole JSON document read into a record.
template <class T>
platform::Status decodeDocument(std::string_view bytes, std::string_view type,
                                platform::Status (*decode)(const json::Value&, const json::Where&, T&), T& out) {
  VV_ASSIGN_OR_RETURN(const json::Document doc, json::Parse(bytes, json::Trailing::kWhiteSpaceOnly));
  return decode(doc, json::Where{type}, out);
}

// The signature, the names in the manifest, the batch paths and the ledger proof
// of one seal; the pending texts go to the result.
platform::Status checkSeal(const PackReader& pack, const Manifest& manifest, const Seal& seal,
                           const std::unordered_map<std::int64_t, const pop::BatchRow*>& rowByID,
                           const pki::Pool& roots, platform::Instant at, Result& result) {
  platform::Result<std::string> signedSeal = pack.read(seal.File);
  if (!signedSeal) return Fail(kBadSignature, "seal {}: {}", seal.Day, signedSeal.error().message());
  platform::Result<seal::StatsSeal> verified = seal::VerifyStatsSeal(*signedSeal, roots, at);
  if (!verified) return Fail(kBadSignature, "seal {}: {}", seal.Day, verified.error().message());
  const std::string contentSHA256 = crypto::Sha256Hex(verified->Content);
  if (verified->Body.Day != seal.Day || verified->Body.Root != seal.Root || contentSHA256 != seal.BodySHA256)
    return Fail(kRootMismatch, "seal {} is not the seal the manifest names", seal.Day);

  platform::Result<std::string> proofsBytes = pack.read(seal.Proofs);
  if (!proofsBytes) return Fail(kRootMismatch, "seal {}: {}", seal.Day, proofsBytes.error().message());
  ProofFile proofs;
  if (!decodeDocument<ProofFile>(*proofsBytes, "evidence.ProofFile", DecodeProofFile, proofs) || proofs.V != 1 ||
      proofs.Day != seal.Day)
    return Fail(kRootMismatch, "seal {}: the proofs file is not a version 1 proofs file", seal.Day);
  // The body reader has already checked the root to be 64 lowercase hex digits.
  const std::string root = platform::HexDecode(verified->Body.Root).value_or(std::string());

  // Each sealed batch's path is followed on any core; the first batch in
  // manifest order that does not lead to the root is the one reported.
  std::vector<std::pair<const Batch*, const pop::BatchRow*>> sealed;
  for (const Batch& b : manifest.Batches) {
    if (b.Day != seal.Day) continue;
    const auto row = rowByID.find(b.ID);
    if (row != rowByID.end()) sealed.emplace_back(&b, row->second);
  }
  std::vector<char> leads(sealed.size());
  platform::ParallelFor(sealed.size(), kProofsAtOnce, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto proof = proofs.Batches.find(std::to_string(sealed[i].first->ID));
      leads[i] = proof != proofs.Batches.end() && pop::VerifyBatch(*sealed[i].second, proof->second.Path, root);
    }
  });
  for (std::size_t i = 0; i < sealed.size(); ++i)
    if (!leads[i])
      return Fail(kRootMismatch, "batch {} does not lead to the root of the seal of {}", sealed[i].first->ID, seal.Day);
  ++result.Seals;

  if (!pack.has(seal.Ledger)) {
    result.Pending.push_back(fmt::format("seal {}: no ledger proof in the pack yet", seal.Day));
    return {};
  }
  platform::Result<std::string> ledgerBytes = pack.read(seal.Ledger);
  if (!ledgerBytes) return Fail(kBadLedgerProof, "seal {}: {}", seal.Day, ledgerBytes.error().message());
  seal::LedgerRecord ledgerDoc;
  if (platform::Status s =
          decodeDocument<seal::LedgerRecord>(*ledgerBytes, "evidence.ledgerFile", seal::DecodeLedgerRecord, ledgerDoc);
      !s)
    return Fail(kBadLedgerProof, "seal {}: {}", seal.Day, s.error().message());
  if (!ledgerDoc.Proof) {
    result.Pending.push_back(fmt::format("seal {}: its ledger day is not digested yet", seal.Day));
    return {};
  }
  // The signed day equals the manifest's day here, so the subject is checked against either.
  if (platform::Status s = seal::CheckLedgerRecord(ledgerDoc, *verified); !s)
    return Fail(kBadLedgerProof, "seal {}: {}", seal.Day, s.error().message());
  return {};
}

}  // namespace

platform::Status checkSeals(const PackReader& pack, const Manifest& manifest, const std::vector<pop::BatchRow>& rows,
                            const pki::Pool& roots, platform::Instant at, Result& result) {
  std::unordered_map<std::int64_t, const pop::BatchRow*> rowByID;
  for (const pop::BatchRow& r : rows) rowByID.insert_or_assign(r.ID, &r);
  std::unordered_set<std::string> sealedDays;
  for (const Seal& s : manifest.Seals) sealedDays.insert(s.Day);

  for (const Batch& b : manifest.Batches)
    if (rowByID.contains(b.ID) && !sealedDays.contains(b.Day))
      result.Pending.push_back(fmt::format("batch {}: the receive day {} is not sealed yet", b.ID, b.Day));

  for (const Seal& seal : manifest.Seals)
    VV_RETURN_IF_ERROR(checkSeal(pack, manifest, seal, rowByID, roots, at, result));
  return {};
}

}  // namespace evidence
