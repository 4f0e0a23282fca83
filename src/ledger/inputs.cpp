/*
 * Builds and checks the record of a ledger day. Leaves go one by one into a summary that tracks
 * the version they need, their sort order and their hashes or a folded root; Clear must come
 * before the first Add, since it empties the summary. computeDay turns the summary, the day and
 * the anchor body into the derived values. NewInputs and Check both go through it, so a record is
 * built and checked by the same steps.
 */
#include "ledger/inputs.h"

#include <algorithm>
#include <numeric>

#include "crypto/digest.h"
#include "json/decode.h"
#include "json/json.h"
#include "ledger/merkle.h"
#include "ledger/proof.h"
#include "platform/encoding.h"
#include "platform/quote.h"
#include "platform/time.h"

namespace ledger {

namespace {

using platform::Error;
using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::Status;

// Everything NewInputs and Check derive from the summary of the leaves.
struct DayTotals {
  std::int64_t v = 1;
  std::string anchorHex;
  std::string rootHex;
  std::string digest;
  std::vector<std::size_t> order;  // canonical order, when the leaves are not in it
};

// A summary that is out of order must have kept its keys, because the sorted root is built from
// Order and hashes.
Result<DayTotals> computeDay(std::string_view day, std::string_view anchorBody, const LeafSummary& leaves) {
  if (auto parsed = platform::ParseDay(day); !parsed) {
    std::string message = fmt::format("day {}: {}", platform::Quote(day), parsed.error().message());
    return Fail(Error::Wrap(std::move(message), std::move(parsed).error()));
  }
  if (leaves.unknownKind())
    return Failf("unknown leaf kind {}: use the current velmo-verify", platform::Quote(*leaves.unknownKind()));
  DayTotals d;
  d.v = leaves.version();
  std::string root;
  if (leaves.inOrder()) {
    root = leaves.GivenOrderRoot();
  } else {
    d.order = leaves.Order();
    std::vector<Digest32> sorted;
    sorted.reserve(d.order.size());
    for (std::size_t i : d.order) sorted.push_back(leaves.hashes()[i]);
    root = DigestRoot(sorted);
  }
  const std::string anchor = crypto::Sha256(anchorBody);
  d.anchorHex = platform::HexEncode(anchor);
  d.rootHex = platform::HexEncode(root);
  // Taken over the raw anchor hash and root, not over the hex texts stored beside it.
  d.digest = Digest(anchor, root);
  return d;
}

// The anchor body is read like a JSON file on the command line: one document,
// member names matched without regard to case, other members ignored.
bool anchorNamesDay(std::string_view body, std::string_view day) {
  auto doc = json::Parse(body, json::Trailing::kWhiteSpaceOnly);
  // A body that does not parse counts as naming no day, so Check reports a mismatch instead of
  // passing on the parser's message.
  if (!doc) return false;
  std::string named;
  auto read =
      json::ReadObject(*doc, json::Where{"ledger.anchorDay", ""}, json::Mode::kLenient, {json::Str("day", named)});
  return read && named == day;
}

}  // namespace

bool LeafSummary::Keys::operator<(const Keys& o) const {
  if (int c = time.compare(o.time); c != 0) return c < 0;
  if (int c = approval.compare(o.approval); c != 0) return c < 0;
  if (int c = kind.compare(o.kind); c != 0) return c < 0;
  return subject < o.subject;
}

void LeafSummary::Clear(bool keepKeys) {
  *this = LeafSummary();
  // Set after the reset, which would otherwise turn it back to false.
  keepKeys_ = keepKeys;
}

void LeafSummary::Add(const LeafView& leaf, std::string_view canonical) {
  if (const auto v = kindVersion(leaf.Kind)) {
    version_ = std::max<std::int64_t>(version_, *v);
  } else if (!unknownKind_) {
    unknownKind_ = std::string(leaf.Kind);
  }
  // These views point into the leaf or into `joined_`, which a later leaf may overwrite, so they
  // are copied into `prev_` rather than kept.
  const Keys keys{leaf.when(joined_), leaf.ApprovalNumber, leaf.Kind, leaf.Subject};
  // Not in order as soon as one leaf sorts before the one given before it.
  if (count_ > 0 && inOrder_ && keys < Keys{prev_[0], prev_[1], prev_[2], prev_[3]}) inOrder_ = false;
  prev_[0] = keys.time;
  prev_[1] = keys.approval;
  prev_[2] = keys.kind;
  prev_[3] = keys.subject;
  if (count_ == 0) std::copy(std::begin(prev_), std::end(prev_), std::begin(first_));
  if (keepKeys_) {
    keys_.push_back(KeyRef{
        texts_.size(), static_cast<std::uint32_t>(keys.time.size()), static_cast<std::uint32_t>(keys.approval.size()),
        static_cast<std::uint32_t>(keys.kind.size()), static_cast<std::uint32_t>(keys.subject.size())});
    // Packed in the order in which keysAt unpacks them; the lengths above are the only separators.
    for (std::string_view t : {keys.time, keys.approval, keys.kind, keys.subject}) texts_.append(t);
  }
  ++count_;
  Digest32& hash = keepKeys_ ? hashes_.emplace_back() : scratchHash_;
  if (canonical.empty()) {
    leaf.HashInto(scratch_, hash.data());
  } else {
    crypto::Sha256Into(canonical, hash.data());
  }
  if (!keepKeys_) fold_.Add(hash);
}

std::string LeafSummary::GivenOrderRoot() const { return keepKeys_ ? DigestRoot(hashes_) : fold_.Root(); }

void LeafSummary::Append(LeafSummary&& next) {
  if (next.count_ == 0) return;
  version_ = std::max(version_, next.version_);
  if (!unknownKind_) unknownKind_ = std::move(next.unknownKind_);
  if (count_ == 0) {
    std::copy(std::begin(next.first_), std::end(next.first_), std::begin(first_));
    inOrder_ = next.inOrder_;
  } else if (inOrder_) {
    // Each run already knows its own order, so only the seam is compared. With the other keys
    // equal, a run ending at 10:00 may be followed by one starting at 10:00, since equal keys are
    // in order, but not by one starting at 09:59.
    const Keys last{prev_[0], prev_[1], prev_[2], prev_[3]};
    const Keys first{next.first_[0], next.first_[1], next.first_[2], next.first_[3]};
    inOrder_ = next.inOrder_ && !(first < last);
  }
  count_ += next.count_;
  hashes_.insert(hashes_.end(), next.hashes_.begin(), next.hashes_.end());
  fold_.Append(next.fold_);
  if (keepKeys_) {
    // Taken before the append: the offsets in `next` count from its own text, so with 100 bytes
    // already here an offset of 40 becomes 140.
    const std::size_t shift = texts_.size();
    texts_.append(next.texts_);
    for (KeyRef k : next.keys_) {
      k.at += shift;
      keys_.push_back(k);
    }
  }
  for (int i = 0; i < 4; ++i) prev_[i] = std::move(next.prev_[i]);
}

// With `at` 0 and lengths 20, 14, 6 and 0, the time starts at 0, the approval number at 20, the
// kind at 34 and the subject at 40. In the last step `p` still marks the start of the kind, so the
// kind's length is added there.
LeafSummary::Keys LeafSummary::keysAt(std::size_t at) const {
  const KeyRef& k = keys_[at];
  const std::string_view t = texts_;
  std::size_t p = k.at;
  Keys out;
  out.time = t.substr(p, k.time);
  out.approval = t.substr(p += k.time, k.approval);
  out.kind = t.substr(p += k.approval, k.kind);
  out.subject = t.substr(p + k.kind, k.subject);
  return out;
}

std::string_view LeafSummary::Time(std::size_t at) const { return keysAt(at).time; }

std::vector<std::size_t> LeafSummary::Order() const {
  std::vector<std::size_t> order(size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable: leaves equal in all four keys keep their given order.
  if (!inOrder_)
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return keysAt(a) < keysAt(b); });
  return order;
}

namespace {

// Keys are kept when asked or when the leaves turn out not to be in order.
LeafSummary Summarize(const std::vector<Leaf>& leaves, bool keepKeys) {
  LeafSummary s;
  s.Clear(keepKeys);
  for (const Leaf& leaf : leaves) s.Add(leaf);
  // The second pass asks for keys, so the recursion goes one level deep at most.
  if (!s.inOrder() && !keepKeys) return Summarize(leaves, true);
  return s;
}

}  // namespace

Result<Inputs> NewInputs(std::string_view day, std::string_view anchorBody, const std::vector<Leaf>& leaves) {
  const LeafSummary summary = Summarize(leaves, true);
  VV_ASSIGN_OR_RETURN(const DayTotals d, computeDay(day, anchorBody, summary));
  const std::vector<std::size_t> order = summary.Order();
  Inputs in;
  in.V = d.v;
  in.Day = std::string(day);
  in.AnchorBody = std::string(anchorBody);
  in.AnchorSHA256 = d.anchorHex;
  in.MerkleRoot = d.rootHex;
  in.LeafCount = static_cast<std::int64_t>(leaves.size());
  in.Digest = d.digest;
  in.Leaves.reserve(leaves.size());
  for (std::size_t i : order) {
    Leaf copy = leaves[i];
    // published copies `At` into the time member of the kind, so `At` must be set first.
    copy.At = std::string(summary.Time(i));
    in.Leaves.push_back(copy.published());
  }
  return in;
}

Status Inputs::Check() {
  if (V < 1 || V > kMaxInputsVersion)
    return Failf("inputs file version {} is newer than this verifier: use the current velmo-verify", V);
  if (!anchorNamesDay(AnchorBody, Day)) return Fail("the anchor body does not belong to this day");
  for (Leaf& leaf : Leaves) leaf.At = leaf.when();
  std::optional<LeafSummary> own;
  if (!Summary) own = Summarize(Leaves, false);
  const LeafSummary& leaves = Summary ? *Summary : *own;

  VV_ASSIGN_OR_RETURN(const DayTotals d, computeDay(Day, AnchorBody, leaves));
  // The version must be exactly the one the kinds need: a day of "issued" and "stats_seal" leaves
  // needs 2, so a file that says 3 is refused although 3 is a known version.
  if (d.v != V) return Fail("v does not match the kinds of the leaves");
  if (d.anchorHex != AnchorSHA256) return Fail("anchor_sha256 does not match the anchor body");
  // The sign is tested first because the cast would turn -1 into a huge count.
  if (LeafCount < 0 || static_cast<std::size_t>(LeafCount) != leaves.size())
    return Fail("leaf_count does not match the leaves");
  if (d.rootHex != MerkleRoot) return Fail("merkle_root does not match the leaves");
  if (d.digest != Digest) return Fail("digest does not match the anchor and the root");
  const std::vector<Digest32>& hashes = leaves.hashes();
  // The root compared above is that of the sorted leaves, so it can match even when the file lists
  // them in another order; this loop catches that. `d.order` is empty when the leaves stood in
  // order, and then nothing is compared.
  for (std::size_t i = 0; i < d.order.size(); ++i) {
    if (hashes[d.order[i]] != hashes[i]) return Fail("the leaves are not in the canonical order");
  }
  return {};
}

platform::Status Inputs::CheckDay(std::string_view day) const {
  if (Day != day) return platform::Failf("the inputs are for {}, not {}", Day, day);
  return platform::Ok();
}

platform::Status Inputs::CheckStamped(std::string_view stamped) const {
  const std::string hex = platform::HexEncode(stamped);
  if (hex != Digest) return platform::Failf("the proof stamps {}, the day's digest is {}", hex, Digest);
  return platform::Ok();
}

}  // namespace ledger
