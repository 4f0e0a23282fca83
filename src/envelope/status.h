// Signed status documents: revocation status lists, daily audit anchors,
// daily stats seals and evidence manifests. Each is a signed-data file with
// exactly one signer whose certificate carries the status signing usage (and
// not the approval signing usage, so a key that signs approvals can never
// sign status documents).
//
//   auto list = envelope::VerifyStatus(p7s, roots, at);
//   if (!list.error) print(list.list->Version);
//   auto content = envelope::VerifyStatusDocument(p7s, roots, at);  // the signed octets
//
// The chain is judged at the given instant, not at a signing time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/json.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"

namespace envelope {

struct RevokedApproval {
  std::string ApprovalNumber;
  std::string RevokedAt;
  std::string GroundCode;
};

struct RevokedDevice {
  std::string DeviceID;
  std::string CertSerial;
  std::string PubkeySHA256;
  std::string RevokedAt;
};

struct StatusList {
  std::int64_t V = 0;
  std::string Env;
  std::int64_t Version = 0;
  std::string IssuedAt;
  std::string NotAfter;
  std::vector<RevokedApproval> Revoked;
  std::vector<RevokedDevice> RevokedDevices;
};

struct AuditAnchor {
  std::int64_t V = 0;
  std::string Env;
  std::string Day;
  std::int64_t FirstID = 0;
  std::int64_t LastID = 0;
  std::int64_t EventCount = 0;
  std::string HeadHash;
  std::string PrevAnchorHash;
};

// A one-signer status document that passed every signature check: its
// signed content, octet for octet, and the signer's certificate (DER).
struct StatusDocument {
  std::string Content;
  std::string SignerCert;
};

// Reached by tests; not part of the package's interface.
namespace internal {

// The checks shared by every status document; returns the content and signer.
platform::Result<StatusDocument> verifyStatusSigned(std::string_view file, const pki::Pool& roots,
                                                    const platform::Instant& at);

}  // namespace internal

// The encapsulated content of a valid one-signer status document.
platform::Result<std::string> VerifyStatusDocument(std::string_view file, const pki::Pool& roots,
                                                   const platform::Instant& at);

// A status list and, for a list that has expired by `at`, the list together
// with the error "the list expired at NOT_AFTER".
struct StatusResult {
  std::optional<StatusList> list;
  std::optional<platform::Error> error;
};
StatusResult VerifyStatus(std::string_view file, const pki::Pool& roots, const platform::Instant& at);
// The same for signed content already taken out of its document.
StatusResult ReadStatusList(std::string_view content, const platform::Instant& at);

platform::Result<AuditAnchor> VerifyAnchor(std::string_view file, const pki::Pool& roots, const platform::Instant& at);
// The anchor in signed content already taken out of its document.
platform::Result<AuditAnchor> ReadAnchor(std::string_view content);

// Record readers, reusable wherever these bodies appear.
platform::Status DecodeStatusList(const json::Value& v, const json::Where& where, StatusList& out);
platform::Status DecodeRevokedDevice(const json::Value& v, const json::Where& where, RevokedDevice& out);
platform::Status DecodeAuditAnchor(const json::Value& v, const json::Where& where, AuditAnchor& out);

}  // namespace envelope
