/*
 * Turns a ledger leaf into its canonical JSON text and hashes that text. Writing and hashing a
 * Leaf go through its view, so both types share one writer, and the hash is taken over what that
 * writer leaves in the buffer. The kind settles which four members are written, and `when`
 * supplies the time. Separate lookups give the version a kind needs and the view member that a
 * JSON name selects.
 */
#include "ledger/leaf.h"

#include <algorithm>
#include <array>
#include <utility>

#include "crypto/digest.h"
#include "jcs/jcs.h"

namespace ledger {

namespace {

struct KindEntry {
  std::string_view kind;
  int version;
};

constexpr std::array<KindEntry, 7> kKinds{{
    {"issued", 1},
    {"revoked", 1},
    {"stats_seal", 2},
    {"report_certificate", 3},
    {"sample_commit", 3},
    {"inspection", 3},
    {"open_data", 3},
}};

}  // namespace

std::optional<int> kindVersion(std::string_view kind) {
  for (const KindEntry& e : kKinds)
    if (e.kind == kind) return e.version;
  return std::nullopt;
}

namespace {

bool kindHasSubject(std::string_view kind) { return kind != "issued" && kind != "revoked"; }

}  // namespace

bool Leaf::hasSubject() const { return kindHasSubject(Kind); }

std::string_view LeafView::when(std::string& scratch) const {
  if (!At.empty()) return At;
  // With at most one time set, that member's view is returned without a copy; with none set the
  // result is the empty Time. Otherwise the result points into `scratch`, which must outlive it.
  const int set = int{!SignedAt.empty()} + int{!RevokedAt.empty()} + int{!Time.empty()};
  if (set <= 1) return !SignedAt.empty() ? SignedAt : !RevokedAt.empty() ? RevokedAt : Time;
  scratch.assign(SignedAt);
  scratch.append(RevokedAt);
  scratch.append(Time);
  return scratch;
}

std::string Leaf::when() const {
  if (!At.empty()) return At;
  return SignedAt + RevokedAt + Time;
}

Leaf Leaf::published() const {
  Leaf p = *this;
  // All three are emptied first, so a time left in a member of another kind does not reach the
  // copy. `At` must already be set, or the copy has no time at all.
  p.SignedAt.clear();
  p.RevokedAt.clear();
  p.Time.clear();
  if (Kind == "issued") {
    p.SignedAt = At;
  } else if (Kind == "revoked") {
    p.RevokedAt = At;
  } else {
    p.Time = At;
  }
  return p;
}

platform::Result<std::string> Leaf::Canonical() const {
  std::string buf;
  VV_RETURN_IF_ERROR(CanonicalInto(buf));
  return buf;
}

platform::Status Leaf::CanonicalInto(std::string& buf) const { return view().CanonicalInto(buf); }

platform::Status LeafView::CanonicalInto(std::string& buf) const {
  // The four member names of each form, listed in canonical (UTF-16) order,
  // so the members are written straight into the buffer: the bytes are those
  // of Marshal over a map of the same four members.
  struct Member {
    std::string_view name;  // already a JSON string: quotes, no escapes needed
    std::string_view value;
  };
  std::string joined;
  const std::string_view t = when(joined);
  std::array<Member, 4> members;
  if (!kindHasSubject(Kind)) {
    // The order of the entries is the order of the bytes that get hashed. "revoked_at" and
    // "signed_at" can share the last place because both sort after "manifest_sha256".
    members = {{{R"("approval_number")", ApprovalNumber},
                {R"("kind")", Kind},
                {R"("manifest_sha256")", ManifestSHA256},
                {Kind == "revoked" ? R"("revoked_at")" : R"("signed_at")", t}}};
  } else {
    members = {{{R"("at")", t}, {R"("kind")", Kind}, {R"("sha256")", SHA256}, {R"("subject")", Subject}}};
  }
  buf.clear();
  buf.reserve(64 + ApprovalNumber.size() + Kind.size() + ManifestSHA256.size() + SHA256.size() + Subject.size() +
              t.size());
  buf.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) buf.push_back(',');
    buf.append(members[i].name);
    buf.push_back(':');
    if (plain) {
      buf.push_back('"');
      buf.append(members[i].value);
      buf.push_back('"');
    } else {
      // On failure `buf` is left holding a partly written object, so its content counts only when
      // the status is good.
      VV_RETURN_IF_ERROR(jcs::AppendString(buf, members[i].value));
    }
  }
  buf.push_back('}');
  return {};
}

std::string Leaf::Hash() const {
  std::string scratch;
  // Sized in advance because HashInto writes 32 bytes through the bare pointer.
  std::string out(32, '\0');
  HashInto(scratch, out.data());
  return out;
}

std::string_view* ViewedMember(LeafView& leaf, std::string_view name) {
  const auto is = [name](std::string_view key, std::string_view* member) { return name == key ? member : nullptr; };
  switch (name.size()) {  // the names differ in length but for two
    case 2:
      return is("at", &leaf.Time);
    case 4:
      return is("kind", &leaf.Kind);
    case 6:
      return is("sha256", &leaf.SHA256);
    case 7:
      return is("subject", &leaf.Subject);
    case 9:
      return is("signed_at", &leaf.SignedAt);
    case 10:
      return is("revoked_at", &leaf.RevokedAt);
    case 15:
      // Both names have 15 characters, so the first letter picks the candidate; `is` still
      // compares the whole name, and another 15-letter name starting with 'a' gives null.
      return name[0] == 'a' ? is("approval_number", &leaf.ApprovalNumber) : is("manifest_sha256", &leaf.ManifestSHA256);
    default:
      return nullptr;
  }
}

void Leaf::HashInto(std::string& scratch, char* out) const { view().HashInto(scratch, out); }

void LeafView::HashInto(std::string& scratch, char* out) const {
  if (CanonicalInto(scratch)) {
    crypto::Sha256Into(scratch, out);
  } else {
    // The partly written text is not hashed; zeros replace whatever `out` held before.
    std::fill_n(out, 32, '\0');
  }
}

}  // namespace ledger
