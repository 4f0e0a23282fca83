#include "ledger/decode.h"

namespace ledger {

namespace {

using platform::Status;

// A nested record of the wrong JSON type is reported against the enclosing
// record; its own members are reported against its type.
bool enter(const json::Value& v, const json::Where& where, std::string_view type, json::Where& inner,
           Status& status) {
  if (!v.is_null() && v.kind != json::Kind::kObject) {
    status = std::unexpected(json::TypeError(json::KindName(v.kind), where, type));
    return false;
  }
  inner = where.WithType(type);
  return true;
}

}  // namespace

Status DecodeLeaf(const json::Value& v, const json::Where& where, Leaf& out) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Leaf", w, s)) return s;
  return json::ReadObject(v, w, json::Mode::kLenient,
                          {json::Str("kind", out.Kind), json::Str("approval_number", out.ApprovalNumber),
                           json::Str("manifest_sha256", out.ManifestSHA256), json::Str("subject", out.Subject),
                           json::Str("sha256", out.SHA256), json::Str("signed_at", out.SignedAt),
                           json::Str("revoked_at", out.RevokedAt), json::Str("at", out.Time)});
}

Status DecodeStep(const json::Value& v, const json::Where& where, Step& out) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Step", w, s)) return s;
  return json::ReadObject(v, w, json::Mode::kLenient, {json::Str("side", out.Side), json::Str("hash", out.Hash)});
}

Status DecodeProof(const json::Value& v, const json::Where& where, Proof& out) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Proof", w, s)) return s;
  return json::ReadObject(
      v, w, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("day", out.Day), json::Object<Leaf>("leaf", out.Leaf, DecodeLeaf),
       json::Str("leaf_sha256", out.LeafSHA256), json::Int("index", out.Index),
       json::Int("leaf_count", out.LeafCount), json::List<Step>("path", out.Path, "[]ledger.Step", DecodeStep),
       json::Str("merkle_root", out.MerkleRoot), json::Str("anchor_sha256", out.AnchorSHA256),
       json::Str("digest", out.Digest)});
}

namespace {

// The inputs record with its "leaves" member read by `leaves`.
Status decodeInputsWith(const json::Value& v, const json::Where& where, Inputs& out, json::Field leaves) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Inputs", w, s)) return s;
  return json::ReadObject(
      v, w, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("day", out.Day), json::Str("anchor_body", out.AnchorBody),
       json::Str("anchor_sha256", out.AnchorSHA256), json::Str("merkle_root", out.MerkleRoot),
       json::Int("leaf_count", out.LeafCount), json::Str("digest", out.Digest), std::move(leaves)});
}

// Each leaf decoded into one reused record and summarized, as the list
// reader would decode it into a fresh one.
Status summarize(const json::Value& leaves, const json::Where& where, LeafSummary& out, bool keepKeys) {
  out.Clear(keepKeys);
  Leaf leaf;
  for (const json::Value& item : leaves.items()) {
    for (std::string* text : {&leaf.Kind, &leaf.ApprovalNumber, &leaf.ManifestSHA256, &leaf.Subject, &leaf.SHA256,
                              &leaf.SignedAt, &leaf.RevokedAt, &leaf.Time})
      text->clear();
    if (!item.is_null()) VV_RETURN_IF_ERROR(DecodeLeaf(item, where, leaf));
    out.Add(leaf);
  }
  return {};
}

}  // namespace

Status DecodeInputs(const json::Value& v, const json::Where& where, Inputs& out) {
  return decodeInputsWith(v, where, out, json::List<Leaf>("leaves", out.Leaves, "[]ledger.Leaf", DecodeLeaf));
}

Status DecodeInputsForCheck(const json::Value& v, Inputs& out) {
  LeafSummary& summary = out.Summary.emplace();
  json::Field leaves{"leaves",
                     [&summary](const json::Value& list, const json::Where& where) -> Status {
                       if (list.kind != json::Kind::kArray)
                         return std::unexpected(json::TypeError(json::KindName(list.kind), where, "[]ledger.Leaf"));
                       VV_RETURN_IF_ERROR(summarize(list, where, summary, false));
                       // Out of order: read again, keeping what sorts them.
                       if (!summary.inOrder()) VV_RETURN_IF_ERROR(summarize(list, where, summary, true));
                       return {};
                     },
                     [&summary] { summary.Clear(false); }};
  return decodeInputsWith(v, json::Where{"ledger.Inputs", ""}, out, std::move(leaves));
}

Status DecodeProof(const json::Value& v, Proof& out) { return DecodeProof(v, json::Where{"ledger.Proof", ""}, out); }

Status DecodeInputs(const json::Value& v, Inputs& out) {
  return DecodeInputs(v, json::Where{"ledger.Inputs", ""}, out);
}

}  // namespace ledger
