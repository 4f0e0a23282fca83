#include "ledger/merkle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <stdexcept>

#include "crypto/digest.h"
#include "platform/encoding.h"

namespace {

using ledger::Step;

std::string N(const std::string& l, const std::string& r) { return crypto::Sha256("\x01" + l + r); }

std::vector<std::string> values(std::size_t n) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(crypto::Sha256("leaf " + std::to_string(i)));
  return v;
}

TEST(Split, LargestPowerOfTwoBelow) {
  const std::pair<std::size_t, std::size_t> cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8}, {1025, 1024}};
  for (auto [n, k] : cases) EXPECT_EQ(ledger::split(n), k) << n;
}

TEST(Root, SmallShapes) {
  EXPECT_EQ(ledger::Root({}), crypto::Sha256(""));
  EXPECT_EQ(ledger::Root({"not a hash at all"}), "not a hash at all");
  const auto v = values(7);
  const auto &A = v[0], &B = v[1], &C = v[2], &D = v[3], &E = v[4], &F = v[5], &G = v[6];
  EXPECT_EQ(ledger::node(A, B), N(A, B));
  EXPECT_EQ(ledger::Root({A, B}), N(A, B));
  EXPECT_NE(ledger::Root({B, A}), N(A, B));
  EXPECT_EQ(ledger::Root({A, B, C}), N(N(A, B), C));
  EXPECT_EQ(ledger::Root({A, B, C, D}), N(N(A, B), N(C, D)));
  EXPECT_EQ(ledger::Root({A, B, C, D, E}), N(N(N(A, B), N(C, D)), E));
  EXPECT_EQ(ledger::Root({A, B, C, D, E, F}), N(N(N(A, B), N(C, D)), N(E, F)));
  EXPECT_EQ(ledger::Root({A, B, C, D, E, F, G}), N(N(N(A, B), N(C, D)), N(N(E, F), G)));
}

// The plain recursive fold, for comparison with Root, which cuts large trees
// into pieces and computes them on several cores.
std::string plainRoot(std::span<const std::string> v) {
  if (v.size() == 1) return v[0];
  const std::size_t k = ledger::split(v.size());
  return N(plainRoot(v.first(k)), plainRoot(v.subspan(k)));
}

TEST(Root, LargeTreesEqualThePlainFold) {
  // Around the size where the work is split, powers of two and ragged sizes.
  for (std::size_t n : {8191u, 8192u, 8193u, 16384u, 40000u, 65537u}) {
    const auto v = values(n);
    EXPECT_EQ(ledger::Root(v), plainRoot(v)) << n;
  }
}

// Folded one value at a time, or in runs of a power of two folded apart and
// joined in order, the root is the plain fold's.
TEST(MerkleFold, EqualsThePlainFoldWholeAndInRuns) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 1000u}) {
    const auto v = values(n);
    std::vector<ledger::Digest32> digests(n);
    for (std::size_t i = 0; i < n; ++i) std::copy(v[i].begin(), v[i].end(), digests[i].begin());
    for (std::size_t run : {1u, 4u, 32u, 1024u}) {
      ledger::MerkleFold whole;
      for (std::size_t begin = 0; begin < n; begin += run) {
        ledger::MerkleFold part;
        for (std::size_t i = begin; i < std::min(n, begin + run); ++i) part.Add(digests[i]);
        whole.Append(part);
      }
      EXPECT_EQ(whole.size(), n);
      EXPECT_EQ(whole.Root(), plainRoot(v)) << n << " in runs of " << run;
    }
  }
  EXPECT_EQ(ledger::MerkleFold().Root(), crypto::Sha256(""));
  // A run of four after three values would straddle subtrees.
  ledger::MerkleFold three, four;
  for (int i = 0; i < 3; ++i) three.Add({});
  for (int i = 0; i < 4; ++i) four.Add({});
  EXPECT_THROW(three.Append(four), std::logic_error);
}

TEST(VerifyPath, EveryLeafOfManyTreeSizes) {
  for (std::size_t n = 1; n <= 33; ++n) {
    const auto v = values(n);
    const std::string root = ledger::Root(v);
    for (std::size_t i = 0; i < n; ++i) {
      const auto path = ledger::PathOf(v, i);
      EXPECT_TRUE(ledger::VerifyPath(v[i], path, root)) << n << " " << i;
      // The path of one leaf does not prove another.
      if (n > 1) {
        EXPECT_FALSE(ledger::VerifyPath(v[(i + 1) % n], path, root)) << n << " " << i;
      }
    }
  }
  // In a tree of 5, leaf 4 has one step, leaves 0 to 3 have three.
  const auto v = values(5);
  EXPECT_EQ(ledger::PathOf(v, 4).size(), 1u);
  EXPECT_EQ(ledger::PathOf(v, 4)[0].Side, "left");
  EXPECT_EQ(ledger::PathOf(v, 0).size(), 3u);
}

TEST(VerifyPath, MalformedSteps) {
  const auto v = values(2);
  const std::string root = ledger::Root(v);
  const std::string sib = platform::HexEncode(v[1]);
  std::string upper = sib;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(ledger::VerifyPath(v[0], {Step{"right", sib}}, root));
  EXPECT_TRUE(ledger::VerifyPath(v[0], {Step{"right", upper}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"left", sib}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"Right", sib}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"RIGHT", sib}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"", sib}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"right", sib.substr(0, 62)}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"right", sib.substr(0, 63)}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"right", "g" + sib.substr(1)}}, root));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {Step{"right", sib + "00"}}, root));

  // An empty path holds exactly when the leaf is the root.
  EXPECT_TRUE(ledger::VerifyPath(v[0], {}, v[0]));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {}, v[1]));
  EXPECT_FALSE(ledger::VerifyPath(v[0], {}, v[0].substr(0, 31)));
}

}  // namespace
