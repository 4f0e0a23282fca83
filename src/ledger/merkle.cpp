#include "ledger/merkle.h"

#include <cstring>
#include <span>

#include "platform/digest.h"
#include "platform/encoding.h"

namespace ledger {

namespace {

using Values = std::span<const std::string>;

std::string_view bytesOf(const std::string& v) { return v; }
std::string_view bytesOf(const Digest32& v) { return std::string_view(v.data(), v.size()); }

// Recursion follows the tree's height, about log2 of the count.
template <class T>
std::string rootOf(std::span<const T> v) {
  if (v.empty()) return platform::Sha256("");
  if (v.size() == 1) return std::string(bytesOf(v[0]));
  const std::size_t k = split(v.size());
  return node(rootOf(v.first(k)), rootOf(v.subspan(k)));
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
    char buf[65];
    buf[0] = '\x01';
    std::memcpy(buf + 1, left.data(), 32);
    std::memcpy(buf + 33, right.data(), 32);
    return platform::Sha256(std::string_view(buf, sizeof buf));
  }
  std::string buf;
  buf.reserve(1 + left.size() + right.size());
  buf.push_back('\x01');
  buf.append(left);
  buf.append(right);
  return platform::Sha256(buf);
}

std::size_t split(std::size_t n) {
  std::size_t k = 1;
  while (2 * k < n) k *= 2;
  return k;
}

std::string Root(const std::vector<std::string>& values) { return rootOf(Values(values)); }

std::string DigestRoot(std::span<const Digest32> values) { return rootOf(values); }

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
  std::vector<std::string> out;
  out.reserve(leaves.size());
  for (const Leaf& l : leaves) out.push_back(l.Hash());
  return out;
}

std::vector<Step> PathOf(const std::vector<std::string>& values, std::size_t index) {
  std::vector<Step> out;
  if (index < values.size()) pathOf(values, index, out);
  return out;
}

}  // namespace ledger
