/*
 * Computes a Merkle root by splitting the leaf list recursively, and checks a path by folding its
 * siblings into the leaf from the bottom up. Both hash through the same node function, so they
 * agree only while its prefix and argument order stay the same. Hashes are raw bytes throughout;
 * only a step's sibling arrives as hex.
 */
#include "pop/internal/ledger_stand_in.h"

#include "platform/digest.h"
#include "platform/encoding.h"

namespace ledger {

namespace {

std::string node(std::string_view left, std::string_view right) {
  std::string buf;
  buf.reserve(1 + left.size() + right.size());
  buf.push_back('\x01');
  buf.append(left);
  buf.append(right);
  return platform::Sha256(buf);
}

std::string rootOf(const std::vector<std::string>& leaves, std::size_t from, std::size_t n) {
  if (n == 0) return platform::Sha256("");
  if (n == 1) return leaves[from];
  // Five leaves give k = 4 and split 4 + 1; four give k = 2 and split evenly.
  std::size_t k = 1;
  while (2 * k < n) k *= 2;
  return node(rootOf(leaves, from, k), rootOf(leaves, from + k, n - k));
}

}  // namespace

platform::Status DecodeStep(const json::Value& v, const json::Where& where, Step& out) {
  return json::ReadObject(v, json::Where{"ledger.Step", where.path}, json::Mode::kLenient,
                          {json::Str("side", out.Side), json::Str("hash", out.Hash)});
}

std::string Root(const std::vector<std::string>& leaves) { return rootOf(leaves, 0, leaves.size()); }

bool VerifyPath(std::string_view leaf, const std::vector<Step>& path, std::string_view root) {
  // With an empty path the leaf itself must equal the root, as in a one-leaf tree.
  std::string running(leaf);
  for (const Step& step : path) {
    const std::optional<std::string> sibling = platform::HexDecode(step.Hash);
    if (!sibling || sibling->size() != 32) return false;
    if (step.Side == "left") running = node(*sibling, running);
    else if (step.Side == "right") running = node(running, *sibling);
    else return false;
  }
  return running == root;
}

}  // namespace ledger
