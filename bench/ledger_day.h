// The ledger day the benchmarks read: 1,000,000 leaves as the service would
// publish them, shared by the Google Benchmark program and the goal runner.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "ledger/leaf.h"

namespace bench {

inline constexpr std::size_t kDayLeaves = 1'000'000;

// A day as the service would publish it: mostly issued approvals, some
// revocations and a few subject leaves, times spread over the day and given
// out of order.
inline std::vector<ledger::Leaf> dayLeaves(std::size_t n) {
  std::vector<ledger::Leaf> leaves;
  leaves.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t second = (i * 7919) % 86400;
    const std::string at =
        fmt::format("2024-01-05T{:02}:{:02}:{:02}.{:06}Z", second / 3600, second / 60 % 60, second % 60, i % 1000000);
    ledger::Leaf l;
    if (i % 1000 == 999) {
      l.Kind = i % 2000 == 1999 ? "stats_seal" : "inspection";
      l.Subject = fmt::format("{}:{}", l.Kind, i);
      l.SHA256 = crypto::Sha256Hex(l.Subject);
      l.Time = at;
    } else {
      l.Kind = i % 10 == 3 ? "revoked" : "issued";
      l.ApprovalNumber = fmt::format("VA-2024-{:06}", i);
      l.ManifestSHA256 = crypto::Sha256Hex(l.ApprovalNumber);
      (l.Kind == "revoked" ? l.RevokedAt : l.SignedAt) = at;
    }
    leaves.push_back(std::move(l));
  }
  return leaves;
}

}  // namespace bench
