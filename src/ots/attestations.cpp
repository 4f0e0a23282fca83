// Walking a parsed tree: the flat attestation list and the Bitcoin height.
#include <algorithm>

#include "ots/ots.h"

namespace ots {

// Recursion is bounded by the tree's depth, which Parse limits to 256.
void Timestamp::walk(const std::function<void(const Timestamp&)>& visit) const {
  visit(*this);
  for (const Edge& e : edges) e.child.walk(visit);
}

std::vector<Attestation> File::Attestations() const {
  std::vector<Attestation> out;
  Root.walk([&out](const Timestamp& node) {
    for (const Attestation& a : node.Attestations) {
      out.push_back(a);
      out.back().Msg = node.Msg;
    }
  });
  return out;
}

BitcoinHeightResult File::BitcoinHeight() const {
  BitcoinHeightResult r;
  Root.walk([&r](const Timestamp& node) {
    for (const Attestation& a : node.Attestations) {
      if (a.Kind != Kind::kBitcoin) continue;
      if (!r.Found || a.Height < r.Height) r.Height = a.Height;
      r.Found = true;
    }
  });
  return r;
}

}  // namespace ots
