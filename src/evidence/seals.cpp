#include "evidence/seals.h"

#include <atomic>
#include <cstdint>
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

platform::Status IndexProofFile(const json::Value& v, const json::Where& where, ProofIndex& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Int("v", out.V), json::Str("day", out.Day),
                           json::Field{"batches",
                                       [&out](const json::Value& m, const json::Where& w) -> platform::Status {
                                         if (m.kind != json::Kind::kObject)
                                           return std::unexpected(json::TypeError(json::KindName(m.kind), w,
                                                                                  "map[string]evidence.BatchProof"));
                                         for (const json::Member& member : m.members()) {
                                           out.ByKey.insert_or_assign(std::string(member.name), out.Given.size());
                                           out.Given.push_back(member.value);
                                         }
                                         return {};
                                       },
                                       [&out] { out.ByKey.clear(); }}});
}

platform::Status DecodeProofFile(const json::Value& v, const json::Where& where, ProofFile& out) {
  ProofIndex index;
  VV_RETURN_IF_ERROR(IndexProofFile(v, where, index));
  std::vector<BatchProof> given(index.Given.size());
  for (std::size_t i = 0; i < given.size(); ++i)
    VV_RETURN_IF_ERROR(DecodeBatchProof(index.Given[i], where.WithType("evidence.BatchProof"), given[i]));
  out.V = index.V;
  out.Day = std::move(index.Day);
  out.Batches.clear();
  for (auto& [key, at] : index.ByKey) out.Batches.emplace(key, std::move(given[at]));
  return {};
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
                           const std::unordered_map<std::int64_t, const CheckedRow*>& rowByID, const pki::Pool& roots,
                           platform::Instant at, Result& result) {
  platform::Result<std::string> signedSeal = pack.read(seal.File);
  if (!signedSeal) return Fail(kBadSignature, "seal {}: {}", seal.Day, signedSeal.error().message());
  result.SealDigests.push_back(SealDigest{seal.Day, crypto::Sha256Hex(*signedSeal)});
  platform::Result<seal::StatsSeal> verified = seal::VerifyStatsSeal(*signedSeal, roots, at);
  if (!verified) return Fail(kBadSignature, "seal {}: {}", seal.Day, verified.error().message());
  const std::string contentSHA256 = crypto::Sha256Hex(verified->Content);
  if (verified->Body.Day != seal.Day || verified->Body.Root != seal.Root || contentSHA256 != seal.BodySHA256)
    return Fail(kRootMismatch, "seal {} is not the seal the manifest names", seal.Day);

  platform::Result<std::string> proofsBytes = pack.read(seal.Proofs);
  if (!proofsBytes) return Fail(kRootMismatch, "seal {}: {}", seal.Day, proofsBytes.error().message());
  const auto notProofs = [&seal] {
    return Fail(kRootMismatch, "seal {}: the proofs file is not a version 1 proofs file", seal.Day);
  };
  const platform::Result<json::Document> proofsDoc = json::Parse(*proofsBytes, json::Trailing::kWhiteSpaceOnly);
  ProofIndex proofs;
  if (!proofsDoc || !IndexProofFile(*proofsDoc, json::Where{"evidence.ProofFile"}, proofs) || proofs.V != 1 ||
      proofs.Day != seal.Day)
    return notProofs();
  // The body reader has already checked the root to be 64 lowercase hex digits.
  const std::string root = platform::HexDecode(verified->Body.Root).value_or(std::string());

  // The sealed batches of the day, each with the place of its proof.
  constexpr std::size_t kNoProof = SIZE_MAX;
  struct Sealed {
    const Batch* batch;
    const CheckedRow* row;
    std::size_t proof;
  };
  std::vector<Sealed> sealed;
  std::vector<char> proofUsed(proofs.Given.size());
  for (const Batch& b : manifest.Batches) {
    if (b.Day != seal.Day) continue;
    const auto row = rowByID.find(b.ID);
    if (row == rowByID.end()) continue;
    const auto proof = proofs.ByKey.find(std::to_string(b.ID));
    sealed.push_back({&b, row->second, proof == proofs.ByKey.end() ? kNoProof : proof->second});
    if (proof != proofs.ByKey.end()) proofUsed[proof->second] = 1;
  }
  std::vector<std::size_t> unused;
  for (std::size_t j = 0; j < proofUsed.size(); ++j)
    if (proofUsed[j] == 0) unused.push_back(j);

  // On any core: each sealed batch's proof is decoded and its path followed,
  // and every other proof is decoded, since one that cannot be fails the file.
  // The file's verdict comes first, then the first batch in manifest order
  // that does not lead to the root.
  std::vector<char> leads(sealed.size());
  std::atomic<bool> undecodable{false};
  const auto decode = [&proofs, &undecodable](std::size_t given, BatchProof& out) {
    const json::Value value = proofs.Given[given];  // a copy: reading a value caches into it
    if (!DecodeBatchProof(value, json::Where{"evidence.BatchProof"}, out)) undecodable = true;
  };
  platform::ParallelFor(sealed.size() + unused.size(), kProofsAtOnce, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      BatchProof proof;
      if (i >= sealed.size()) {
        decode(unused[i - sealed.size()], proof);
        continue;
      }
      if (sealed[i].proof == kNoProof) continue;
      decode(sealed[i].proof, proof);
      const CheckedRow& row = *sealed[i].row;
      leads[i] = ledger::VerifyPath(std::string_view(row.hash.data(), row.hash.size()), proof.Path, root);
    }
  });
  if (undecodable) return notProofs();
  for (std::size_t i = 0; i < sealed.size(); ++i)
    if (!leads[i])
      return Fail(kRootMismatch, "batch {} does not lead to the root of the seal of {}", sealed[i].batch->ID, seal.Day);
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

platform::Status checkSeals(const PackReader& pack, const Manifest& manifest, const std::vector<CheckedRow>& rows,
                            const pki::Pool& roots, platform::Instant at, Result& result) {
  std::unordered_map<std::int64_t, const CheckedRow*> rowByID;
  for (const CheckedRow& r : rows) rowByID.insert_or_assign(r.row.ID, &r);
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
