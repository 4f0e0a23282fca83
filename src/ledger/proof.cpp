#include "ledger/proof.h"

#include "crypto/digest.h"
#include "platform/encoding.h"
#include "platform/quote.h"

namespace ledger {

using platform::Fail;
using platform::Failf;
using platform::Status;

std::string Digest(std::string_view anchor, std::string_view root) {
  std::string buf;
  buf.reserve(anchor.size() + root.size());
  buf.append(anchor);
  buf.append(root);
  return crypto::Sha256Hex(buf);
}

Status Proof::Check(std::string_view approval) const {
  if (!Leaf.hasSubject() && Leaf.ApprovalNumber == approval) return checkPath();
  return Failf("the proof is for {}, not {}", Leaf.ApprovalNumber, approval);
}

Status Proof::CheckSubject(std::string_view subject) const {
  if (Leaf.hasSubject() && Leaf.Subject == subject) return checkPath();
  return Failf("the proof is for {}, not {}", platform::Quote(Leaf.Subject), platform::Quote(subject));
}

Status Proof::checkPath() const {
  // The time may stand under any of the three members; work it out on a copy
  // so that a failed check leaves the proof as it was.
  ledger::Leaf leaf = Leaf;
  leaf.At = leaf.when();
  const std::string hash = leaf.Hash();
  if (platform::HexEncode(hash) != LeafSHA256) return Fail("leaf_sha256 does not match the leaf");

  const auto root = platform::HexDecode(MerkleRoot);
  if (!root || !VerifyPath(hash, Path, *root)) return Fail("the path does not lead to merkle_root");

  const auto anchor = platform::HexDecode(AnchorSHA256);
  if (!anchor || ledger::Digest(*anchor, *root) != Digest) return Fail("digest does not match the anchor and the root");
  return {};
}

}  // namespace ledger
