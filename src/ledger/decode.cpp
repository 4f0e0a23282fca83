#include "ledger/decode.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "json/runs.h"

namespace ledger {

namespace {

using platform::Status;

// A nested record of the wrong JSON type is reported against the enclosing
// record; its own members are reported against its type.
bool enter(const json::Value& v, const json::Where& where, std::string_view type, json::Where& inner, Status& status) {
  if (!v.isNull() && v.kind != json::Kind::kObject) {
    status = std::unexpected(json::TypeError(json::KindName(v.kind), where, type));
    return false;
  }
  inner = where.WithType(type);
  return true;
}

}  // namespace

namespace {

// A leaf's members, bound to the record they fill.
std::array<json::Field, 8> leafFields(Leaf& out) {
  return {json::Str("kind", out.Kind),
          json::Str("approval_number", out.ApprovalNumber),
          json::Str("manifest_sha256", out.ManifestSHA256),
          json::Str("subject", out.Subject),
          json::Str("sha256", out.SHA256),
          json::Str("signed_at", out.SignedAt),
          json::Str("revoked_at", out.RevokedAt),
          json::Str("at", out.Time)};
}

Status decodeLeafWith(const json::Value& v, const json::Where& where, std::span<const json::Field> fields) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Leaf", w, s)) return s;
  return json::ReadObject(v, w, json::Mode::kLenient, fields);
}

}  // namespace

Status DecodeLeaf(const json::Value& v, const json::Where& where, Leaf& out) {
  const std::array<json::Field, 8> fields = leafFields(out);
  return decodeLeafWith(v, where, fields);
}

Status DecodeStep(const json::Value& v, const json::Where& where, Step& out) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Step", w, s)) return s;
  return json::ReadObject(v, w, json::Mode::kLenient, {json::Str("side", out.Side), json::Str("hash", out.Hash)});
}

Status DecodeProof(const json::Value& v, const json::Where& where, Proof& out) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Proof", w, s)) return s;
  return json::ReadObject(
      v, w, json::Mode::kLenient,
      {json::Int("v", out.V), json::Str("day", out.Day), json::Object<Leaf>("leaf", out.Leaf, DecodeLeaf),
       json::Str("leaf_sha256", out.LeafSHA256), json::Int("index", out.Index), json::Int("leaf_count", out.LeafCount),
       json::List<Step>("path", out.Path, "[]ledger.Step", DecodeStep), json::Str("merkle_root", out.MerkleRoot),
       json::Str("anchor_sha256", out.AnchorSHA256), json::Str("digest", out.Digest)});
}

namespace {

// The inputs record with its "leaves" member read by `leaves`.
Status decodeInputsWith(const json::Value& v, const json::Where& where, Inputs& out, json::Field leaves) {
  json::Where w;
  Status s;
  if (!enter(v, where, "ledger.Inputs", w, s)) return s;
  return json::ReadObject(v, w, json::Mode::kLenient,
                          {json::Int("v", out.V), json::Str("day", out.Day), json::Str("anchor_body", out.AnchorBody),
                           json::Str("anchor_sha256", out.AnchorSHA256), json::Str("merkle_root", out.MerkleRoot),
                           json::Int("leaf_count", out.LeafCount), json::Str("digest", out.Digest), std::move(leaves)});
}

// Leaves are summarized in runs of this many, each run on some worker. A
// power of two: each full run is then one whole subtree of the day's tree,
// whose root its worker folds.
constexpr std::size_t kLeavesPerRun = 4096;
static_assert((kLeavesPerRun & (kLeavesPerRun - 1)) == 0);

// A leaf as the service writes it, viewed in the text with no copy: an
// object whose every member has exactly a leaf member's name and a string
// value without escapes or bytes above 0x7F, so that its text is its value
// (a later member of the same name wins, as in decoding). Anything else is
// left to the decoder, whose reading and messages are the rule.
bool viewLeaf(const json::Value& v, LeafView& out) {
  if (v.kind != json::Kind::kObject) return false;
  out = LeafView{};
  for (const json::Member& m : v.members()) {
    std::string_view* member = ViewedMember(out, m.name);
    if (member == nullptr || m.value.kind != json::Kind::kString || !m.value.plain(*member)) return false;
  }
  out.plain = true;
  return true;
}

// A run of leaves decoded into one reused record and summarized, as the list
// reader would decode each into a fresh one.
struct RunSummary {
  Status status;
  LeafSummary summary;
};

RunSummary summarizeRun(json::ItemIterator item, std::size_t count, const json::Where& where, bool keepKeys) {
  RunSummary run;
  run.summary.Clear(keepKeys);
  Leaf leaf;
  const std::array<json::Field, 8> fields = leafFields(leaf);
  LeafView view;
  for (std::size_t i = 0; i < count; ++i, ++item) {
    if (viewLeaf(*item, view)) {
      run.summary.Add(view);
      continue;
    }
    for (std::string* text : {&leaf.Kind, &leaf.ApprovalNumber, &leaf.ManifestSHA256, &leaf.Subject, &leaf.SHA256,
                              &leaf.SignedAt, &leaf.RevokedAt, &leaf.Time})
      text->clear();
    if (!item->isNull()) {
      run.status = decodeLeafWith(*item, where, fields);
      if (!run.status) return run;
    }
    run.summary.Add(leaf);
  }
  return run;
}

// The runs are summarized on every usable core and joined in order; the
// first failing leaf is the one a plain loop would meet first.
Status summarize(const json::Value& leaves, const json::Where& where, LeafSummary& out, bool keepKeys,
                 progress::Counter* progress) {
  out.Clear(keepKeys);
  return json::ReadRuns<RunSummary>(
      leaves, kLeavesPerRun,
      [&out, progress](std::size_t count) {
        out.Reserve(count);
        progress::SetTotal(progress, count);
      },
      [&](json::ItemIterator first, std::size_t count) {
        RunSummary run = summarizeRun(first, count, where, keepKeys);
        progress::Add(progress, count);
        return run;
      },
      [&out](RunSummary&& run) { out.Append(std::move(run.summary)); });
}

}  // namespace

Status DecodeInputs(const json::Value& v, const json::Where& where, Inputs& out) {
  return decodeInputsWith(v, where, out, json::List<Leaf>("leaves", out.Leaves, "[]ledger.Leaf", DecodeLeaf));
}

Status DecodeInputsForCheck(const json::Value& v, Inputs& out, progress::Counter* progress) {
  LeafSummary& summary = out.Summary.emplace();
  json::Field leaves{"leaves",
                     [&summary, progress](const json::Value& list, const json::Where& where) -> Status {
                       if (list.kind != json::Kind::kArray)
                         return std::unexpected(json::TypeError(json::KindName(list.kind), where, "[]ledger.Leaf"));
                       VV_RETURN_IF_ERROR(summarize(list, where, summary, false, progress));
                       // Out of order: read again, keeping what sorts them (the
                       // counter stays at the whole day meanwhile).
                       if (!summary.inOrder()) VV_RETURN_IF_ERROR(summarize(list, where, summary, true, nullptr));
                       return {};
                     },
                     [&summary] { summary.Clear(false); }};
  return decodeInputsWith(v, json::Where{"ledger.Inputs", ""}, out, std::move(leaves));
}

std::optional<Status> DecodeInputsAround(const json::Value& skeleton, std::size_t leavesAt, LeafSummary&& leaves,
                                         Inputs& out) {
  LeafSummary& summary = out.Summary.emplace();
  bool placed = false;  // the empty list at `leavesAt` was met, and took the summary
  bool other = false;   // another member was read as the leaves
  json::Field field{"leaves",
                    [&](const json::Value& list, const json::Where&) -> Status {
                      if (placed || list.begin() != leavesAt) {
                        other = true;
                      } else {
                        placed = true;
                        summary = std::move(leaves);
                      }
                      return {};
                    },
                    [&other] { other = true; }};
  Status s = decodeInputsWith(skeleton, json::Where{"ledger.Inputs", ""}, out, std::move(field));
  if (other || (s && !placed)) return std::nullopt;
  return s;
}

Status DecodeProof(const json::Value& v, Proof& out) { return DecodeProof(v, json::Where{"ledger.Proof", ""}, out); }

Status DecodeInputs(const json::Value& v, Inputs& out) {
  return DecodeInputs(v, json::Where{"ledger.Inputs", ""}, out);
}

}  // namespace ledger
