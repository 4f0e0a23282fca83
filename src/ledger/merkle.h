// The one Merkle tree of the system: over the leaf hashes of a ledger day and
// over the play-batch hashes of a stats seal. Leaves enter unchanged (no
// prefix, not hashed again); an inner node is SHA-256(0x01 || left || right).
// The shape is RFC 6962's: the left subtree is the largest power of two
// strictly below the leaf count.
//
//   std::string root = ledger::Root({a, b, c});              // N(N(a, b), c)
//   std::vector<ledger::Step> path = ledger::PathOf({a, b, c}, 2);  // {left, N(a, b)}
//   ledger::VerifyPath(c, path, root);                        // true
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/leaf.h"

namespace ledger {

// One step of a path, from the leaf upwards.
struct Step {
  std::string Side;  // "side": where the sibling stands, exactly "left" or "right"
  std::string Hash;  // "hash": the sibling's 32 bytes in hexadecimal, either case
};

// SHA-256(0x01 || left || right).
std::string node(std::string_view left, std::string_view right);

// The number of leaves in the left subtree of a tree of n >= 2 leaves.
std::size_t split(std::size_t n);

// A SHA-256 value held without an allocation of its own.
using Digest32 = std::array<char, 32>;

// SHA-256 of nothing for no values; the one value unchanged for one value.
std::string Root(const std::vector<std::string>& values);
// The same over digests held in place.
std::string DigestRoot(std::span<const Digest32> values);

// The root of the tree over digests given in order, without holding them:
// only the roots of the complete subtrees so far are kept, one per size (about
// log2 of the count). Runs of values can be folded apart (on several threads)
// and joined in order, when every run but the last holds a power-of-two
// number of values, all runs the same number: each run is then whole subtrees
// of the tree.
//
//   ledger::MerkleFold f;
//   for (const Digest32& d : digests) f.Add(d);
//   f.Root();   // == DigestRoot(digests)
class MerkleFold {
 public:
  void Add(const Digest32& value);
  // Adds the values folded in `next`, which follow these. The count so far
  // must be a multiple of the largest subtree of `next` (the largest power of
  // two not above its count); std::logic_error otherwise.
  void Append(const MerkleFold& next);
  std::size_t size() const { return count_; }
  // SHA-256 of nothing for no values, as Root.
  std::string Root() const;

 private:
  struct Subtree {
    unsigned height;  // 2^height values
    Digest32 root;
  };
  void push(Subtree t);
  void collapse();
  std::vector<Subtree> stack_;  // heights strictly decreasing
  std::size_t count_ = 0;
};

// True when folding the path into the leaf value gives the root. A step whose
// hash is not 32 bytes of hexadecimal, or whose side is not exactly "left" or
// "right", makes it false.
bool VerifyPath(std::string_view leaf, const std::vector<Step>& path, std::string_view root);

// `Hash` of each leaf, in list order.
std::vector<std::string> hashes(const std::vector<Leaf>& leaves);

// The path of value `index` in the tree that Root builds over `values`, with
// lowercase hashes. Used to issue proofs (fixtures, samples); `index` must be
// below values.size().
std::vector<Step> PathOf(const std::vector<std::string>& values, std::size_t index);

}  // namespace ledger
