// Inclusion proofs: one leaf belongs to one ledger day. The leaf hashes to
// "leaf_sha256", the path leads from that hash to "merkle_root", and the root
// with the SHA-256 of the day's signed anchor gives the day's digest, the
// value that the day's OpenTimestamps proof anchors in Bitcoin.
//
//   ledger::Proof p = ...;                      // read with DecodeProof
//   platform::Status s = p.Check("VA-2024-000123");
//   // "the proof is for VA-2024-000124, not VA-2024-000123"
//   s = seal_proof.CheckSubject("stats:2024-01-05");
//
// The day, version, index and leaf count of a proof are statements for the
// reader; the checks do not use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/leaf.h"
#include "ledger/merkle.h"
#include "platform/error.h"

namespace ledger {

// SHA-256(anchor || root) in lowercase hexadecimal: the day's digest.
std::string Digest(std::string_view anchor, std::string_view root);

struct Proof {
  std::int64_t V = 0;          // "v", not examined
  std::string Day;             // "day", not examined here
  ledger::Leaf Leaf;           // "leaf"
  std::string LeafSHA256;      // "leaf_sha256", lowercase hexadecimal
  std::int64_t Index = 0;      // "index", shown, not examined
  std::int64_t LeafCount = 0;  // "leaf_count", shown, not examined
  std::vector<Step> Path;      // "path"
  std::string MerkleRoot;      // "merkle_root", hexadecimal, either case
  std::string AnchorSHA256;    // "anchor_sha256", hexadecimal, either case
  std::string Digest;          // "digest", lowercase hexadecimal

  // For an "issued" or "revoked" leaf whose approval number is exactly
  // `approval`. Errors: "the proof is for %s, not %s", then those of checkPath.
  platform::Status Check(std::string_view approval) const;

  // For a leaf with a subject equal to `subject`. Errors:
  // "the proof is for %q, not %q", then those of checkPath.
  platform::Status CheckSubject(std::string_view subject) const;

  // The hash, path and digest checks, in this order:
  // "leaf_sha256 does not match the leaf", "the path does not lead to
  // merkle_root", "digest does not match the anchor and the root".
  platform::Status checkPath() const;
};

}  // namespace ledger
