#include "ledger/leaf.h"

#include <array>
#include <utility>

#include "jcs/jcs.h"
#include "platform/digest.h"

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

bool Leaf::hasSubject() const { return Kind != "issued" && Kind != "revoked"; }

std::string Leaf::when() const {
  if (!At.empty()) return At;
  return SignedAt + RevokedAt + Time;
}

Leaf Leaf::published() const {
  Leaf p = *this;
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
  std::string t = when();
  jcs::Map m;
  if (!hasSubject()) {
    m.emplace("approval_number", ApprovalNumber);
    m.emplace("kind", Kind);
    m.emplace("manifest_sha256", ManifestSHA256);
    m.emplace(Kind == "revoked" ? "revoked_at" : "signed_at", std::move(t));
  } else {
    m.emplace("at", std::move(t));
    m.emplace("kind", Kind);
    m.emplace("sha256", SHA256);
    m.emplace("subject", Subject);
  }
  return jcs::Marshal(jcs::Value(std::move(m)));
}

std::string Leaf::Hash() const {
  auto canonical = Canonical();
  if (!canonical) return std::string(32, '\0');
  return platform::Sha256(*canonical);
}

}  // namespace ledger
