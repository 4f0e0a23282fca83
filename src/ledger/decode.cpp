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

Status DecodeInputs(const json::Value& v, const json::Where& where, Inputs& out) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Inputs", w, s)) return s;
  return json::ReadObject(
      v, w, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("day", out.Day), json::Str("anchor_body", out.AnchorBody),
       json::Str("anchor_sha256", out.AnchorSHA256), json::Str("merkle_root", out.MerkleRoot),
       json::Int("leaf_count", out.LeafCount), json::Str("digest", out.Digest),
       json::List<Leaf>("leaves", out.Leaves, "[]ledger.Leaf", DecodeLeaf)});
}

Status DecodeProof(const json::Value& v, Proof& out) { return DecodeProof(v, json::Where{"ledger.Proof", ""}, out); }

Status DecodeInputs(const json::Value& v, Inputs& out) {
  return DecodeInputs(v, json::Where{"ledger.Inputs", ""}, out);
}

}  // namespace ledger
