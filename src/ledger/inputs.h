// A ledger day's inputs file: the day, the body of the day's signed audit
// anchor, every leaf of the day in canonical order, and what is derived from
// them (the anchor's SHA-256, the Merkle root, the leaf count, the digest).
// `Check` recomputes the whole record from the day, the anchor body and the
// leaves, and compares every derived value as text.
//
//   ledger::Inputs in = ...;            // read with DecodeInputs
//   platform::Status s = in.Check();    // "merkle_root does not match the leaves"
//   // on success in.Digest is the day's digest, in.LeafCount its leaf count
//
// Canonical order: ascending by the leaf's time, then approval number, then
// kind, then subject, each compared byte by byte. Leaves that agree in all
// four keep the order in which they were given (the sort is stable), and that
// order decides the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/leaf.h"
#include "ledger/merkle.h"
#include "platform/error.h"

namespace ledger {

// What the checks need of a day's leaves, in given order, without the
// leaves: the highest version their kinds need, the first unknown kind, the
// Merkle root over their hashes in given order, and whether they stand in
// canonical order. The sort keys and each leaf's hash are kept only when
// asked (`KeepKeys`): a day read in canonical order, the usual case, needs
// neither, only the root folded as the leaves come; one that is not is read
// again keeping them.
// The defaulted comparisons inside make the compiler name members __i0 and on.
class LeafSummary {  // NOLINT(bugprone-reserved-identifier)
 public:
  void Clear(bool keepKeys);
  // Room for this many leaves' hashes, so joining summaries copies each once.
  void Reserve(std::size_t leaves) {
    if (keepKeys_) hashes_.reserve(leaves);
  }
  // Adds the next leaf. Its time is `At` when set, else `when()`.
  void Add(const Leaf& leaf) { Add(leaf.view()); }
  void Add(const LeafView& leaf) { Add(leaf, {}); }
  // The same for a leaf whose canonical form is known to be `canonical`
  // (its text in a file, when written that way): hashed as it stands.
  void Add(const LeafView& leaf, std::string_view canonical);
  // Adds the leaves summarized in `next`, which follow these ones: the same
  // summary as adding them one by one here, so that consecutive runs of
  // leaves can be summarized apart (on several threads) and joined in order.
  // Without keys, every run but the last must hold the same power-of-two
  // number of leaves (MerkleFold::Append).
  void Append(LeafSummary&& next);

  std::size_t size() const { return count_; }
  std::int64_t version() const { return version_; }
  const std::optional<std::string>& unknownKind() const { return unknownKind_; }
  // Each leaf's hash in given order; kept only with the keys.
  const std::vector<Digest32>& hashes() const { return hashes_; }
  // The Merkle root over the leaf hashes in given order.
  std::string GivenOrderRoot() const;
  bool inOrder() const { return inOrder_; }
  bool keepsKeys() const { return keepKeys_; }
  // The canonical order as given positions: order[i] is the given position of
  // the i-th leaf. Needs the keys unless the leaves are in order.
  std::vector<std::size_t> Order() const;
  // The time of the leaf at a given position; needs the keys.
  std::string_view Time(std::size_t at) const;

 private:
  struct Keys {
    std::string_view time, approval, kind, subject;
    bool operator<(const Keys& o) const;
  };
  struct KeyRef {  // offsets into `texts_`
    std::size_t at;
    std::uint32_t time, approval, kind, subject;  // lengths
  };
  Keys keysAt(std::size_t at) const;

  bool keepKeys_ = false;
  std::int64_t version_ = 1;
  std::optional<std::string> unknownKind_;
  std::size_t count_ = 0;
  std::vector<Digest32> hashes_;  // with the keys
  MerkleFold fold_;               // without them
  bool inOrder_ = true;
  std::string first_[4];    // the first leaf's keys, for joining summaries
  std::string prev_[4];     // the previous leaf's keys, for the order test
  std::string scratch_;     // a leaf's canonical form while it is hashed
  Digest32 scratchHash_{};  // its hash, without the keys
  std::string joined_;      // a leaf's time joined from several members
  std::string texts_;
  std::vector<KeyRef> keys_;
};

// The highest inputs-file version this verifier knows.
inline constexpr std::int64_t kMaxInputsVersion = 3;

struct Inputs {
  std::int64_t V = 0;          // "v"
  std::string Day;             // "day", YYYY-MM-DD
  std::string AnchorBody;      // "anchor_body", a JSON text carried as a string
  std::string AnchorSHA256;    // "anchor_sha256", lowercase hexadecimal
  std::string MerkleRoot;      // "merkle_root", lowercase hexadecimal
  std::int64_t LeafCount = 0;  // "leaf_count"
  std::string Digest;          // "digest", lowercase hexadecimal
  std::vector<Leaf> Leaves;    // "leaves", canonical order, published form
  // "leaves" as DecodeInputsForCheck reads them: summarized, Leaves empty.
  std::optional<LeafSummary> Summary;

  // Checks the record; the first failure is returned, in this order:
  // "inputs file version %d is newer than this verifier: use the current velmo-verify",
  // "the anchor body does not belong to this day", "day %q: %w",
  // "unknown leaf kind %q: use the current velmo-verify",
  // "v does not match the kinds of the leaves",
  // "anchor_sha256 does not match the anchor body",
  // "leaf_count does not match the leaves", "merkle_root does not match the leaves",
  // "digest does not match the anchor and the root",
  // "the leaves are not in the canonical order".
  // Afterwards every leaf's `At` holds its time; nothing else changes.
  // With a Summary, that is what is checked.
  platform::Status Check();

  // The inputs are for `day`; else "the inputs are for DAY, not ASKED".
  platform::Status CheckDay(std::string_view day) const;

  // A timestamp proof stamps this day: `stamped` (32 raw bytes, the digest
  // the proof commits to) is the day's digest; else "the proof stamps HEX,
  // the day's digest is HEX".
  platform::Status CheckStamped(std::string_view stamped) const;
};

// The record the service publishes for a day: leaves copied, given their time
// in `At` and their published form, sorted into canonical order. Errors:
// "day %q: %w" (the date parser's message inside), "unknown leaf kind %q: use
// the current velmo-verify".
platform::Result<Inputs> NewInputs(std::string_view day, std::string_view anchorBody, const std::vector<Leaf>& leaves);

}  // namespace ledger
