#include "ledger/merkle.h"

#include <cstring>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "crypto/digest.h"
#include "platform/encoding.h"
#include "platform/parallel.h"

namespace ledger {

namespace {

using Values = std::span<const std::string>;

// Hashing work is handed out in pieces of this many leaves or subtrees.
constexpr std::size_t kLeavesPerTask = 4096;

// SHA-256(0x01 || left || right) of two 32-byte children, written to `out`
// with no allocation.
void nodeInto(const char* left, const char* right, char* out) {
  char buf[65];
  buf[0] = '\x01';
  std::memcpy(buf + 1, left, 32);
  std::memcpy(buf + 33, right, 32);
  crypto::Sha256Into(std::string_view(buf, sizeof buf), out);
}

// The root of a non-empty run of digests, kept in fixed arrays so that the
// million inner nodes of a large day need no allocation.
Digest32 digestRootOf(std::span<const Digest32> v) {
  if (v.size() == 1) return v[0];
  const std::size_t k = split(v.size());
  const Digest32 left = digestRootOf(v.first(k));
  const Digest32 right = digestRootOf(v.subspan(k));
  Digest32 out;
  nodeInto(left.data(), right.data(), out.data());
  return out;
}

// Recursion follows the tree's height, about log2 of the count.
template <class T>
std::string rootOf(std::span<const T> v) {
  if (v.empty()) return crypto::Sha256("");
  if constexpr (std::is_same_v<T, Digest32>) {
    const Digest32 root = digestRootOf(v);
    return std::string(root.data(), root.size());
  } else {
    if (v.size() == 1) return v[0];
    const std::size_t k = split(v.size());
    return node(rootOf(v.first(k)), rootOf(v.subspan(k)));
  }
}

// The same root, with the subtrees of one level computed on all cores: the
// level is the highest whose subtrees number at least a few per core.
template <class T>
std::string parallelRootOf(std::span<const T> v) {
  using Piece = std::span<const T>;
  if (v.size() < 2 * kLeavesPerTask) return rootOf(v);
  const std::size_t cores = platform::UsableCores();
  if (cores < 2) return rootOf(v);
  // Cut the tree into its subtrees at a depth with enough pieces per core,
  // each piece at least kLeavesPerTask leaves: every cut follows `split`, so
  // folding the piece roots back by the same cuts gives the same root.
  std::vector<Piece> pieces{v};
  while (pieces.size() < 4 * cores) {
    std::vector<Piece> finer;
    bool cut = false;
    for (Piece p : pieces) {
      if (p.size() < 2 * kLeavesPerTask) {
        finer.push_back(p);
        continue;
      }
      const std::size_t k = split(p.size());
      finer.push_back(p.first(k));
      finer.push_back(p.subspan(k));
      cut = true;
    }
    if (!cut) break;
    pieces = std::move(finer);
  }
  std::vector<std::string> roots(pieces.size());
  platform::ParallelFor(pieces.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) roots[i] = rootOf(pieces[i]);
  });
  // Fold back: replay the cuts from the top over the piece roots.
  std::size_t next = 0;
  auto fold = [&](auto&& self, Piece p) -> std::string {
    if (next < pieces.size() && pieces[next].data() == p.data() && pieces[next].size() == p.size())
      return roots[next++];
    const std::size_t k = split(p.size());
    std::string left = self(self, p.first(k));
    return node(left, self(self, p.subspan(k)));
  };
  return fold(fold, v);
}

void pathOf(Values v, std::size_t index, std::vector<Step>& out) {
  if (v.size() < 2) return;
  const std::size_t k = split(v.size());
  if (index < k) {
    pathOf(v.first(k), index, out);
    out.push_back(Step{"right", platform::HexEncode(rootOf(Values(v.subspan(k))))});
  } else {
    pathOf(v.subspan(k), index - k, out);
    out.push_back(Step{"left", platform::HexEncode(rootOf(Values(v.first(k))))});
  }
}

}  // namespace

std::string node(std::string_view left, std::string_view right) {
  // Two 32-byte children, the usual case, need no allocation for the input.
  if (left.size() == 32 && right.size() == 32) {
    std::string out(32, '\0');
    nodeInto(left.data(), right.data(), out.data());
    return out;
  }
  std::string buf;
  buf.reserve(1 + left.size() + right.size());
  buf.push_back('\x01');
  buf.append(left);
  buf.append(right);
  return crypto::Sha256(buf);
}

std::size_t split(std::size_t n) {
  std::size_t k = 1;
  while (2 * k < n) k *= 2;
  return k;
}

void MerkleFold::push(Subtree t) {
  stack_.push_back(t);
  collapse();
}

void MerkleFold::collapse() {
  // Two subtrees of one size, side by side, make one of twice the size, in
  // the place of the left one (nodeInto reads both before it writes).
  for (std::size_t n = stack_.size(); n >= 2 && stack_[n - 2].height == stack_[n - 1].height; --n) {
    Subtree& left = stack_[n - 2];
    nodeInto(left.root.data(), stack_[n - 1].root.data(), left.root.data());
    ++left.height;
    stack_.pop_back();
  }
}

void MerkleFold::Add(const Digest32& value) {
  stack_.push_back(Subtree{0, value});
  collapse();
  ++count_;
}

void MerkleFold::Append(const MerkleFold& next) {
  if (next.stack_.empty()) return;
  const std::size_t largest = std::size_t{1} << next.stack_.front().height;
  if (count_ % largest != 0) throw std::logic_error("MerkleFold::Append: runs not aligned to their subtrees");
  for (const Subtree& t : next.stack_) push(t);
  count_ += next.count_;
}

std::string MerkleFold::Root() const {
  if (stack_.empty()) return crypto::Sha256("");
  // The left subtree of a tree is the largest complete one: fold from the right.
  Digest32 acc = stack_.back().root;
  for (std::size_t i = stack_.size() - 1; i-- > 0;) {
    Digest32 up;
    nodeInto(stack_[i].root.data(), acc.data(), up.data());
    acc = up;
  }
  return std::string(acc.data(), acc.size());
}

std::string Root(const std::vector<std::string>& values) { return parallelRootOf(Values(values)); }

std::string DigestRoot(std::span<const Digest32> values) { return parallelRootOf(values); }

bool VerifyPath(std::string_view leaf, const std::vector<Step>& path, std::string_view root) {
  std::string running(leaf);
  for (const Step& step : path) {
    const auto sibling = platform::HexDecode(step.Hash);
    if (!sibling || sibling->size() != 32) return false;
    if (step.Side == "left") {
      running = node(*sibling, running);
    } else if (step.Side == "right") {
      running = node(running, *sibling);
    } else {
      return false;
    }
  }
  return running == root;
}

std::vector<std::string> hashes(const std::vector<Leaf>& leaves) {
  // Each leaf's hash lands in its own place, so the cores can share the list.
  std::vector<std::string> out(leaves.size());
  platform::ParallelFor(leaves.size(), kLeavesPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = leaves[i].Hash();
  });
  return out;
}

std::vector<Step> PathOf(const std::vector<std::string>& values, std::size_t index) {
  std::vector<Step> out;
  if (index < values.size()) pathOf(values, index, out);
  return out;
}

}  // namespace ledger
