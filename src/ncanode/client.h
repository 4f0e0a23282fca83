// Client of an NCANode signature-verification service.
//
// The outer signature of an approval envelope is checked by the service, not
// here: the client posts the signed file to "<base>/cms/verify", asking for
// revocation checking by OCSP and, when the service lacks revocation data,
// once more by CRL, and turns the service's report into a verdict with a
// short machine-readable reason.
//
//   platform::Result<ncanode::Client> c = ncanode::Client::New("https://nca.example/api/");
//   ncanode::Verdict v = c->Verify(platform::Deadline::After(std::chrono::seconds(30)), outer, std::nullopt);
//   if (v.failure) report(v.failure->Message());   // "cert_revoked: certificate revoked on ..."
//
// Every request is bounded by the client's own limit (20 seconds) and by the
// caller's deadline; at most four requests of one client are in flight; a
// reply is never held beyond 1,048,576 bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "ncanode/reply.h"
#include "net/http.h"
#include "platform/error.h"
#include "platform/failure.h"

namespace ncanode {

// The reasons of a failed call.
inline constexpr std::string_view kOuterUnavailable = "outer_unavailable";
inline constexpr std::string_view kContentMismatch = "content_mismatch";
inline constexpr std::string_view kBadSignature = "bad_signature";
inline constexpr std::string_view kCertRevoked = "cert_revoked";
inline constexpr std::string_view kUntrustedIssuer = "untrusted_issuer";
inline constexpr std::string_view kTimestampInvalid = "timestamp_invalid";
inline constexpr std::string_view kCertExpired = "cert_expired";
inline constexpr std::string_view kRevocationUnavailable = "revocation_unavailable";

inline constexpr std::chrono::milliseconds kRequestLimit{20000};
inline constexpr std::size_t kMaxReply = 1048576;
inline constexpr std::ptrdiff_t kSlots = 4;

// A failed call is a platform::Failure whose code is one of the reasons
// above; its message is the reason alone when there is no detail, else the
// reason, ": " and the detail.
//
// The failure as a platform error tagged with its reason, so that callers
// holding only a platform::Error can still test `Is(kCertRevoked)`.
platform::Error ToError(const platform::Failure& failure);

// The reason a sub-indication maps to ("bad_signature" for any text not listed).
std::string_view ReasonFor(std::string_view subIndication);

// What `Verify` found: on success `failure` is empty; when the service's
// report is not valid, the signer comes with the failure; on any other
// failure the signer is empty.
struct Verdict {
  Signer signer;
  std::optional<platform::Failure> failure;
};

// A status and the reply's bytes, as `doRequest` hands them back unjudged.
struct Reply {
  long status = 0;
  std::string body;
};

class Client {
 public:
  // A client for the service at `address`: an http or https URL (scheme in
  // any letter case) with a host. Every trailing "/" is removed to make the
  // base. Error: "ncanode: %q is not an http URL". No request is made.
  // `request_limit` bounds each request; tests shorten it.
  static platform::Result<Client> New(std::string_view address, std::chrono::milliseconds requestLimit = kRequestLimit);

  // Verifies a CMS signed file (with detached content when `data` is given).
  // One more request, by CRL, is made when the one signer lacks revocation data.
  Verdict Verify(const platform::Deadline& deadline, std::string_view file, std::optional<std::string_view> data) const;

  // One "/cms/verify" request with the revocation method "OCSP" or "CRL".
  platform::Checked<Result> verifyOnce(const platform::Deadline& deadline, std::string_view file,
                                       std::optional<std::string_view> data, std::string_view revocation) const;

  // One request to base + path with an optional JSON body, within a free slot,
  // the request limit and the deadline. The status is not judged here.
  platform::Checked<Reply> doRequest(const platform::Deadline& deadline, std::string_view method, std::string_view path,
                                     std::optional<std::string> jsonBody) const;

  const std::string& base() const { return base_; }

 private:
  Client(std::string base, std::chrono::milliseconds limit)
      : base_(std::move(base)), limit_(limit), sem_(std::make_unique<std::counting_semaphore<kSlots>>(kSlots)) {}

  std::string base_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<std::counting_semaphore<kSlots>> sem_;
};

}  // namespace ncanode
