// Sample signed documents for trying the verifier by hand. Everything here
// is valid at the instant 2025-03-10T12:00:00Z ("--at"):
//
//   velmo-verify approval-media.bin approval.p7s --roots demo-root.pem --at 2025-03-10T12:00:00Z
//       -> OK
//   velmo-verify approval-media.bin approval-two-signers.p7s --roots demo-root.pem --at 2025-03-10T12:00:00Z
//       -> OUTER_NOT_VERIFIED (no "--ncanode" service named)
//   velmo-verify revocations revocations.p7s --ca demo-root.pem --at 2025-03-10T12:00:00Z
//   velmo-verify anchor anchor.p7s --ca demo-root.pem --at 2025-03-10T12:00:00Z
//
// The keys are made afresh on every run, so the files differ between runs.
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/digest.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

forge::SignedDataSpec statusDocument(const std::string& content) {
  const auto& pki = forge::Pki();
  forge::SignedDataSpec spec;
  spec.content = content;
  spec.certs = {pki.intermediate, pki.status};
  spec.signers = {
      forge::Signer{.cert = pki.status,
                    .attrs = {{forge::kOidSigningTime, {forge::asn1::UtcTime(forge::At("2025-03-01T00:05:00Z"))}}}}};
  return spec;
}

}  // namespace

void MakeSignedExamples(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto& pki = forge::Pki();
  writeFile(dir / "demo-root.pem", pki.root.pem());
  writeFile(dir / "demo-intermediate.pem", pki.intermediate.pem());

  // The media file and the approval of it.
  const std::string media = "velmo demo media: 15 seconds of a 1920x1080 advertisement\n";
  writeFile(dir / "approval-media.bin", media);
  forge::ManifestValues m;
  m.approvalNumber = "KZ-2025-000123";
  m.authority = "AUTH-7";
  m.env = "demo";
  m.sha256 = crypto::Sha256Hex(media);
  m.validFrom = "2025-03-01";
  m.validUntil = "2025-12-31";
  const auto attrs = forge::ApprovalAttrs({.signingTime = forge::At("2025-02-27T10:00:00Z"),
                                           .approvalNumber = m.approvalNumber,
                                           .authority = m.authority,
                                           .env = m.env,
                                           .expiry = forge::AlmatyEndOfDay(m.validUntil)});

  forge::SignedDataSpec one;
  one.content = forge::ManifestJSON(m);
  one.certs = {pki.intermediate, pki.approval};
  one.signers = {forge::Signer{.cert = pki.approval, .attrs = attrs}};
  writeFile(dir / "approval.p7s", forge::SignedData(one));

  // The same approval counter-signed by an authority key; the inner
  // signature binds the outer one by its digest.
  forge::SignedDataSpec two = one;
  two.certs.push_back(pki.outer);
  two.signers[0].bindOuter = 1;
  two.signers.push_back(
      forge::Signer{.cert = pki.outer,
                    .attrs = {{forge::kOidSigningTime, {forge::asn1::UtcTime(forge::At("2025-02-27T11:00:00Z"))}}}});
  writeFile(dir / "approval-two-signers.p7s", forge::SignedData(two));

  writeFile(
      dir / "revocations.p7s",
      forge::SignedData(statusDocument(
          R"({"v":1,"env":"demo","version":12,"issued_at":"2025-03-01T00:00:00Z",)"
          R"("not_after":"2025-12-31T23:59:59+05:00",)"
          R"("revoked":[{"approval_number":"KZ-2024-000077","revoked_at":"2025-02-14T09:30:00Z","ground_code":"MISLEADING"}],)"
          R"("revoked_devices":[{"device_id":"screen-0042","pubkey_sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","revoked_at":"2025-02-20T00:00:00Z"}]})")));

  writeFile(dir / "anchor.p7s",
            forge::SignedData(statusDocument(
                R"({"v":1,"env":"demo","day":"2025-03-01","first_id":1001,"last_id":1250,"event_count":250,)"
                R"("head_hash":"3b7a1c0e9d2f4a5b6c7d8e9f0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d",)"
                R"("prev_anchor_hash":"0000000000000000000000000000000000000000000000000000000000000000"})")));
}
