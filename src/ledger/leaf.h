// Ledger leaves: one per published event of a ledger day (an approval issued
// or revoked, a daily stats seal, and further published documents). A leaf's
// hash is SHA-256 of its canonical JSON form, and that hash is the value the
// Merkle tree takes for it.
//
//   ledger::Leaf l{.Kind = "issued", .ApprovalNumber = "VA-2024-000123",
//                  .ManifestSHA256 = "ab...", .SignedAt = "2024-01-05T10:00:00Z"};
//   l.Canonical();   // {"approval_number":"VA-2024-000123","kind":"issued",
//                    //  "manifest_sha256":"ab...","signed_at":"2024-01-05T10:00:00Z"}
//   std::string h = l.Hash();   // 32 bytes
//
// Time texts are taken as they stand; nothing here parses them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ledger {

// A leaf's members viewed where they are held (a Leaf, or the text of a file
// being read), so that a day's leaves are summarized without copies. The
// members are those of Leaf.
struct LeafView {
  std::string_view Kind, ApprovalNumber, ManifestSHA256, Subject, SHA256, At, SignedAt, RevokedAt, Time;
  // Every member is known to be ASCII without quotes, backslashes or control
  // bytes (a plain string of the JSON reader), so the canonical form holds it
  // as it stands, with no look at its bytes.
  bool plain = false;

  // `At` when set, else SignedAt + RevokedAt + Time, joined in `scratch`
  // when more than one is set.
  std::string_view when(std::string& scratch) const;
  // As Leaf::CanonicalInto and Leaf::HashInto.
  platform::Status CanonicalInto(std::string& buf) const;
  void HashInto(std::string& scratch, char* out) const;
};

struct Leaf {
  std::string Kind;            // "kind"
  std::string ApprovalNumber;  // "approval_number", kinds without a subject
  std::string ManifestSHA256;  // "manifest_sha256", kinds without a subject
  std::string Subject;         // "subject", kinds with a subject ("stats:2024-01-05")
  std::string SHA256;          // "sha256", kinds with a subject
  std::string At;              // never in JSON: the leaf's time once worked out
  std::string SignedAt;        // "signed_at", time of an "issued" leaf
  std::string RevokedAt;       // "revoked_at", time of a "revoked" leaf
  std::string Time;            // "at", time of a leaf with a subject

  // False exactly for "issued" and "revoked"; unknown kinds have a subject.
  bool hasSubject() const;

  // `At` when set, else SignedAt + RevokedAt + Time (one of them for a
  // well-formed leaf).
  std::string when() const;

  // A copy with the three time members emptied and `At` stored into the one
  // that belongs to the kind. `At` stays as it is.
  Leaf published() const;

  // The canonical JSON form: four members, the name of the time member chosen
  // by the kind and its value by `when`. Fails only with
  // "jcs: string is not valid UTF-8".
  platform::Result<std::string> Canonical() const;
  // The same form written over `buf`, reusing its storage.
  platform::Status CanonicalInto(std::string& buf) const;

  // SHA-256 of the canonical form, 32 bytes; 32 zero bytes when it cannot be
  // formed.
  std::string Hash() const;
  // The same 32 bytes written to `out`; `scratch` holds the canonical form.
  void HashInto(std::string& scratch, char* out) const;

  LeafView view() const {
    return LeafView{Kind, ApprovalNumber, ManifestSHA256, Subject, SHA256, At, SignedAt, RevokedAt, Time};
  }
};

// The member of a viewed leaf that a JSON member name selects exactly (the
// name "at" selects Time), or null for any other name.
std::string_view* ViewedMember(LeafView& leaf, std::string_view name);

// The lowest inputs-file version that may hold the kind, or nothing for a
// kind this verifier does not know. The table is fixed.
std::optional<int> kindVersion(std::string_view kind);

}  // namespace ledger
