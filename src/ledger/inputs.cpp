#include "ledger/inputs.h"

#include <algorithm>
#include <numeric>

#include "ledger/merkle.h"
#include "ledger/proof.h"
#include "platform/digest.h"
#include "platform/encoding.h"
#include "platform/json.h"
#include "platform/json_decode.h"
#include "platform/quote.h"
#include "platform/time.h"

namespace ledger {

namespace {

using platform::Error;
using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::Status;

// Everything NewInputs derives, without copying the leaves: the canonical
// order as positions into the given list, and each given leaf's hash.
//
// A leaf's hash depends only on its kind, its texts and its time, and its
// published copy keeps all of them, so the hash of the recomputed leaf at
// position i is hashes[order[i]].
struct DayTotals {
  std::int64_t v = 1;
  std::string anchorHex;
  std::string rootHex;
  std::string digest;
  std::vector<std::string> owned;    // times worked out here (leaves without `At`)
  std::vector<std::string_view> times;  // `when` of each given leaf
  std::vector<std::size_t> order;    // canonical order: order[i] is a given position
  std::vector<std::string> hashes;   // `Hash` of each given leaf, in given order
};

Result<DayTotals> computeDay(std::string_view day, std::string_view anchorBody, const std::vector<Leaf>& leaves) {
  if (auto parsed = platform::ParseDay(day); !parsed) {
    std::string message = fmt::format("day {}: {}", platform::Quote(day), parsed.error().message());
    return Fail(Error::Wrap(std::move(message), std::move(parsed).error()));
  }
  DayTotals d;
  d.times.reserve(leaves.size());
  d.owned.reserve(leaves.size());  // never reallocated: `times` points into it
  for (const Leaf& leaf : leaves) {
    const auto version = kindVersion(leaf.Kind);
    if (!version) return Failf("unknown leaf kind {}: use the current velmo-verify", platform::Quote(leaf.Kind));
    d.v = std::max<std::int64_t>(d.v, *version);
    if (!leaf.At.empty()) {
      d.times.push_back(leaf.At);
    } else {
      d.owned.push_back(leaf.when());
      d.times.push_back(d.owned.back());
    }
  }

  // The sort keys side by side with their positions, sorted themselves, so
  // that comparing does not chase each leaf through an index.
  struct Key {
    std::string_view time, approval, kind, subject;
    std::size_t at;
    bool operator<(const Key& o) const {
      if (int c = time.compare(o.time); c != 0) return c < 0;
      if (int c = approval.compare(o.approval); c != 0) return c < 0;
      if (int c = kind.compare(o.kind); c != 0) return c < 0;
      return subject < o.subject;
    }
  };
  std::vector<Key> keys;
  keys.reserve(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i)
    keys.push_back(Key{d.times[i], leaves[i].ApprovalNumber, leaves[i].Kind, leaves[i].Subject, i});
  // Stable: leaves equal in all four keys keep their given order. A file in
  // canonical order, the usual case, is recognised without sorting.
  if (!std::is_sorted(keys.begin(), keys.end())) std::stable_sort(keys.begin(), keys.end());
  d.order.reserve(leaves.size());
  for (const Key& k : keys) d.order.push_back(k.at);
  keys = {};

  d.hashes = hashes(leaves);
  std::vector<std::string> sorted;
  sorted.reserve(leaves.size());
  for (std::size_t i : d.order) sorted.push_back(d.hashes[i]);
  const std::string root = Root(sorted);
  const std::string anchor = platform::Sha256(anchorBody);
  d.anchorHex = platform::HexEncode(anchor);
  d.rootHex = platform::HexEncode(root);
  d.digest = Digest(anchor, root);
  return d;
}

// The anchor body is read like a JSON file on the command line: one document,
// member names matched without regard to case, other members ignored.
bool anchorNamesDay(std::string_view body, std::string_view day) {
  auto doc = json::Parse(body, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return false;
  std::string named;
  auto read = json::ReadObject(*doc, json::Where{"ledger.anchorDay", ""}, json::Mode::kLenient,
                               {json::Str("day", named)});
  return read && named == day;
}

}  // namespace

Result<Inputs> NewInputs(std::string_view day, std::string_view anchorBody, const std::vector<Leaf>& leaves) {
  VV_ASSIGN_OR_RETURN(const DayTotals d, computeDay(day, anchorBody, leaves));
  Inputs in;
  in.V = d.v;
  in.Day = std::string(day);
  in.AnchorBody = std::string(anchorBody);
  in.AnchorSHA256 = d.anchorHex;
  in.MerkleRoot = d.rootHex;
  in.LeafCount = static_cast<std::int64_t>(leaves.size());
  in.Digest = d.digest;
  in.Leaves.reserve(leaves.size());
  for (std::size_t i : d.order) {
    Leaf copy = leaves[i];
    copy.At = std::string(d.times[i]);
    in.Leaves.push_back(copy.published());
  }
  return in;
}

Status Inputs::Check() {
  if (V < 1 || V > kMaxInputsVersion)
    return Failf("inputs file version {} is newer than this verifier: use the current velmo-verify", V);
  if (!anchorNamesDay(AnchorBody, Day)) return Fail("the anchor body does not belong to this day");
  for (Leaf& leaf : Leaves) leaf.At = leaf.when();

  VV_ASSIGN_OR_RETURN(const DayTotals d, computeDay(Day, AnchorBody, Leaves));
  if (d.v != V) return Fail("v does not match the kinds of the leaves");
  if (d.anchorHex != AnchorSHA256) return Fail("anchor_sha256 does not match the anchor body");
  if (LeafCount < 0 || static_cast<std::size_t>(LeafCount) != Leaves.size())
    return Fail("leaf_count does not match the leaves");
  if (d.rootHex != MerkleRoot) return Fail("merkle_root does not match the leaves");
  if (d.digest != Digest) return Fail("digest does not match the anchor and the root");
  for (std::size_t i = 0; i < Leaves.size(); ++i) {
    if (d.hashes[d.order[i]] != d.hashes[i]) return Fail("the leaves are not in the canonical order");
  }
  return {};
}

}  // namespace ledger
