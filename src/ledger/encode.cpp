/*
 * Turns ledger records into jcs values under the member names the decoder reads, and builds the
 * proof for one leaf of a day. Nested records are converted by their own functions and moved into
 * the enclosing map. ProofOf fills a Proof from an Inputs record, and ProofJSON can then turn it
 * into JSON.
 */
#include "ledger/encode.h"

#include "platform/encoding.h"

namespace ledger {

namespace {

// Omits an empty member, so a leaf with only a subject besides its kind gives just "kind" and
// "subject"; decoding that into a fresh Leaf leaves the others empty again.
void putText(jcs::Map& m, const char* key, const std::string& text) {
  if (!text.empty()) m.emplace(key, text);
}

}  // namespace

jcs::Value LeafJSON(const Leaf& leaf) {
  jcs::Map m;
  // Present even when empty, unlike the members below.
  m.emplace("kind", leaf.Kind);
  putText(m, "approval_number", leaf.ApprovalNumber);
  putText(m, "manifest_sha256", leaf.ManifestSHA256);
  putText(m, "subject", leaf.Subject);
  putText(m, "sha256", leaf.SHA256);
  putText(m, "signed_at", leaf.SignedAt);
  putText(m, "revoked_at", leaf.RevokedAt);
  putText(m, "at", leaf.Time);
  return jcs::Value(std::move(m));
}

jcs::Value StepJSON(const Step& step) {
  jcs::Map m;
  m.emplace("side", step.Side);
  m.emplace("hash", step.Hash);
  return jcs::Value(std::move(m));
}

jcs::Value ProofJSON(const Proof& proof) {
  jcs::List path;
  for (const Step& s : proof.Path) path.push_back(StepJSON(s));
  jcs::Map m;
  m.emplace("v", proof.V);
  m.emplace("day", proof.Day);
  m.emplace("leaf", LeafJSON(proof.Leaf));
  m.emplace("leaf_sha256", proof.LeafSHA256);
  m.emplace("index", proof.Index);
  m.emplace("leaf_count", proof.LeafCount);
  m.emplace("path", std::move(path));
  m.emplace("merkle_root", proof.MerkleRoot);
  m.emplace("anchor_sha256", proof.AnchorSHA256);
  m.emplace("digest", proof.Digest);
  return jcs::Value(std::move(m));
}

jcs::Value InputsJSON(const Inputs& inputs) {
  jcs::List leaves;
  leaves.reserve(inputs.Leaves.size());
  for (const Leaf& l : inputs.Leaves) leaves.push_back(LeafJSON(l));
  jcs::Map m;
  m.emplace("v", inputs.V);
  m.emplace("day", inputs.Day);
  m.emplace("anchor_body", inputs.AnchorBody);
  m.emplace("anchor_sha256", inputs.AnchorSHA256);
  m.emplace("merkle_root", inputs.MerkleRoot);
  m.emplace("leaf_count", inputs.LeafCount);
  m.emplace("digest", inputs.Digest);
  m.emplace("leaves", std::move(leaves));
  return jcs::Value(std::move(m));
}

// `index` must be below inputs.Leaves.size(). A record filled by DecodeInputsForCheck keeps only a
// summary of its leaves, so it cannot be used here.
Proof ProofOf(const Inputs& inputs, std::size_t index) {
  const std::vector<std::string> values = hashes(inputs.Leaves);
  Proof p;
  p.V = 1;
  p.Day = inputs.Day;
  p.Leaf = inputs.Leaves[index];
  p.Leaf.At.clear();
  p.LeafSHA256 = platform::HexEncode(values[index]);
  p.Index = static_cast<std::int64_t>(index);
  p.LeafCount = inputs.LeafCount;
  p.Path = PathOf(values, index);
  // Copied as recorded, not recomputed from the leaves.
  p.MerkleRoot = inputs.MerkleRoot;
  p.AnchorSHA256 = inputs.AnchorSHA256;
  p.Digest = inputs.Digest;
  return p;
}

}  // namespace ledger
