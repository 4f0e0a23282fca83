// Sample files for "velmo-verify inclusion" and "velmo-verify ledger": one
// small ledger day (2024-01-05) with four leaves, the inclusion proof of the
// approval VA-2024-000123, a tampered copy of that proof, and the day's
// inputs file with its timestamp proofs: one that reached Bitcoin block
// 826500 (made here for the demo, so its block header is not a real one) and
// one still pending.
//
//   velmo-verify ledger --day 2024-01-05 --ots ledger-day.ots --inputs ledger-inputs.json
//   # OK proof carries Bitcoin block 826500; the block header was not checked ...
//
//   velmo-verify inclusion --proof inclusion-proof.json --approval VA-2024-000123
//   # OK VA-2024-000123 issued, leaf 2 of 4 on 2024-01-05, digest ...
//   velmo-verify inclusion --proof inclusion-proof-tampered.json --approval VA-2024-000123
//   # BAD_PROOF (leaf_sha256 does not match the leaf)
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "platform/encoding.h"
#include "support/forge_ots.h"

namespace {

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeJSON(const std::filesystem::path& path, const jcs::Value& value) {
  auto text = jcs::Marshal(value);
  if (!text) throw std::runtime_error(path.string() + ": " + text.error().message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *text << '\n';
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ledger::Leaf approvalLeaf(const std::string& kind, const std::string& number, const std::string& at) {
  ledger::Leaf l;
  l.Kind = kind;
  l.ApprovalNumber = number;
  l.ManifestSHA256 = crypto::Sha256Hex("manifest of " + number);
  (kind == "revoked" ? l.RevokedAt : l.SignedAt) = at;
  return l;
}

}  // namespace

void MakeInclusionExamples(const std::filesystem::path& dir) {
  const std::string day = "2024-01-05";
  const std::string anchorBody = R"({"day":"2024-01-05","env":"demo","event_count":3})";

  ledger::Leaf seal;
  seal.Kind = "stats_seal";
  seal.Subject = "stats:2024-01-04";
  seal.SHA256 = crypto::Sha256Hex("stats seal of 2024-01-04");
  seal.Time = "2024-01-05T00:05:00Z";
  const std::vector<ledger::Leaf> leaves = {
      approvalLeaf("issued", "VA-2024-000123", "2024-01-05T09:30:00Z"),
      approvalLeaf("revoked", "VA-2024-000042", "2024-01-05T11:15:00Z"),
      approvalLeaf("issued", "VA-2024-000124", "2024-01-05T14:45:10.250000Z"),
      seal,
  };
  auto inputs = ledger::NewInputs(day, anchorBody, leaves);
  if (!inputs) throw std::runtime_error("ledger day: " + inputs.error().message());

  std::size_t index = 0;
  while (inputs->Leaves[index].ApprovalNumber != "VA-2024-000123") ++index;
  const ledger::Proof proof = ledger::ProofOf(*inputs, index);

  // The same proof for a leaf whose manifest was swapped: the leaf no longer
  // hashes to leaf_sha256.
  ledger::Proof tampered = proof;
  tampered.Leaf.ManifestSHA256 = crypto::Sha256Hex("another manifest");

  std::filesystem::create_directories(dir);
  writeJSON(dir / "inclusion-proof.json", ledger::ProofJSON(proof));
  writeJSON(dir / "inclusion-proof-tampered.json", ledger::ProofJSON(tampered));
  writeJSON(dir / "ledger-inputs.json", ledger::InputsJSON(*inputs));

  const std::string digest = *platform::HexDecode(inputs->Digest);
  writeBytes(dir / "ledger-day.ots", ots_test::header(digest) + ots_test::kMore +
                                         ots_test::pending("https://calendar.example/demo") +
                                         ots_test::bitcoin(826500));
  writeBytes(dir / "ledger-day-pending.ots",
             ots_test::header(digest) + ots_test::pending("https://calendar.example/demo"));
}
