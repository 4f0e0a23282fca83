// Path validation at an instant: both bounds of every validity period are in
// force, to the nanosecond, for the leaf and for the certificates above it.
#include "pki/chain.h"

#include <gtest/gtest.h>

#include "support/forge_pki.h"

namespace {

pki::Pool PoolOf(const forge::Cert& c) { return forge::PoolOf({c}); }

// Turns a status into one string, so that success and each refusal can share the expected column
// of the table.
std::string Outcome(const platform::Status& s) { return s ? "ok" : s.error().message(); }

// Each of the two chains has exactly one certificate with the short validity period, once the leaf
// and once the intermediate. The same table of edges must therefore hold for both, which shows
// that the period is enforced at either level.
TEST(VerifyChain, ValidityEdgesOfLeafAndIntermediate) {
  const platform::Instant from = forge::At("2024-05-01T00:00:00Z");
  const platform::Instant until = forge::At("2024-06-01T00:00:00Z");
  // The root and the long certificates run from 2020 to 2040, far beyond every instant tested, so
  // only the short period can decide an outcome.
  const forge::Cert root = forge::MakeCert({.commonName = "Root",
                                            .ca = true,
                                            .notBefore = forge::At("2020-01-01T00:00:00Z"),
                                            .notAfter = forge::At("2040-01-01T00:00:00Z")},
                                           nullptr);
  // A short leaf under a long intermediate, and a long leaf under a short intermediate.
  const forge::Cert longInter = forge::MakeCert({.commonName = "Long",
                                                 .ca = true,
                                                 .notBefore = forge::At("2020-01-01T00:00:00Z"),
                                                 .notAfter = forge::At("2040-01-01T00:00:00Z")},
                                                &root);
  const forge::Cert shortLeaf =
      forge::MakeCert({.commonName = "Leaf", .notBefore = from, .notAfter = until}, &longInter);
  const forge::Cert shortInter =
      forge::MakeCert({.commonName = "Short", .ca = true, .notBefore = from, .notAfter = until}, &root);
  const forge::Cert longLeaf = forge::MakeCert({.commonName = "Leaf 2",
                                                .notBefore = forge::At("2020-01-01T00:00:00Z"),
                                                .notAfter = forge::At("2040-01-01T00:00:00Z")},
                                               &shortInter);
  const pki::Pool pool = PoolOf(root);
  struct Edge {
    platform::Instant at;
    std::string expected;
  };
  // Nanos count forward from the second, so the instant just before from is {from.seconds - 1,
  // 999999999}. Both bounds are inclusive: until itself passes, and {until.seconds, 1}, one
  // nanosecond later, has expired.
  const std::vector<Edge> edges = {
      {from, "ok"},
      {until, "ok"},
      {{from.seconds + 1, 500}, "ok"},
      {{until.seconds - 1, 999999999}, "ok"},
      {{until.seconds, 1}, "certificate has expired"},
      {{until.seconds + 1, 0}, "certificate has expired"},
      {{from.seconds - 1, 999999999}, "certificate is not yet valid"},
  };
  // Seven edges against two chains make fourteen checks. The root is not in the list of
  // intermediates; it reaches VerifyChain through the pool alone.
  for (const auto& [leaf, inter] : {std::pair{shortLeaf, longInter}, std::pair{longLeaf, shortInter}}) {
    for (const Edge& e : edges)
      EXPECT_EQ(Outcome(pki::VerifyChain(leaf.get(), {inter.get()}, pool, e.at)), e.expected)
          << e.at.seconds << "." << e.at.nanos << " leaf " << leaf.get();
  }
}

}  // namespace
