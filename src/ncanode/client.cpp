/*
 * Sends signed files to an NCANode server over HTTP and turns its answers into verdicts with one
 * reason code. Verify drives the work: verifyOnce builds the JSON request and sorts the HTTP
 * status, and doRequest sends it while holding one of a limited number of slots. A failure travels
 * upwards as a reason code with a detail text, and ToError converts it into a general error. The
 * caller's deadline covers the wait for a slot and the requests together.
 */
#include "ncanode/client.h"

#include <fmt/core.h>

#include "platform/encoding.h"
#include "platform/quote.h"

namespace ncanode {

platform::Error ToError(const platform::Failure& failure) {
  for (std::string_view tag : {kOuterUnavailable, kContentMismatch, kBadSignature, kCertRevoked, kUntrustedIssuer,
                               kTimestampInvalid, kCertExpired, kRevocationUnavailable})
    if (tag == failure.Code) return platform::Error::Base(tag, failure.Message());
  // A code outside the list above keeps only its message, so callers can't match it by reason.
  return platform::Error(failure.Message());
}

// Any sub-indication not listed, the empty one included, counts as a bad signature, so an
// unfamiliar answer never passes for a milder reason.
std::string_view ReasonFor(std::string_view sub) {
  if (sub == "CERT_REVOKED" || sub == "REVOKED_NO_POE") return kCertRevoked;
  if (sub == "CHAIN_INCOMPLETE" || sub == "NO_SIGNING_CERTIFICATE_FOUND") return kUntrustedIssuer;
  if (sub == "TIMESTAMP_INVALID") return kTimestampInvalid;
  if (sub == "OUT_OF_BOUNDS_NO_POE") return kCertExpired;
  if (sub == "REVOCATION_DATA_MISSING") return kRevocationUnavailable;
  return kBadSignature;
}

namespace {

platform::Failure Fault(std::string_view reason, std::string detail) {
  return platform::Failure(reason, std::move(detail));
}

}  // namespace

platform::Result<Client> Client::New(std::string_view address, std::chrono::milliseconds requestLimit) {
  // A missing HTTP library is not a bad address.
  if (platform::Status loaded = net::Load(); !loaded) return platform::Failf("ncanode: {}", loaded.error().message());
  const auto url = net::ParseURL(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
    return platform::Failf("ncanode: {} is not an http URL", platform::Quote(address));
  std::string base(address);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Client(std::move(base), requestLimit);
}

Verdict Client::Verify(const platform::Deadline& deadline, std::string_view file,
                       std::optional<std::string_view> data) const {
  auto r = verifyOnce(deadline, file, data, "OCSP");
  if (!r) return Verdict{{}, std::move(r).error()};
  // Only a lone signer that failed for want of revocation data is asked about again, with CRL in
  // place of OCSP. The second answer replaces the first entirely, even when it is a failure.
  if (r->Signers.size() == 1 && r->Signers[0].Status != "VALID" &&
      r->Signers[0].SubIndication == "REVOCATION_DATA_MISSING") {
    auto again = verifyOnce(deadline, file, data, "CRL");
    if (!again) return Verdict{{}, std::move(again).error()};
    r = std::move(again);
  }
  if (r->Signers.size() != 1)
    return Verdict{{}, Fault(kBadSignature, fmt::format("expected one signer, NCANode found {}", r->Signers.size()))};
  Signer signer = std::move(r->Signers[0]);
  // Both the signer's status and the reply's overall flag must agree; a VALID signer in a reply
  // that is not valid still gets an error.
  if (signer.Status == "VALID" && r->Valid) return Verdict{std::move(signer), std::nullopt};
  // Built before the signer is moved into the verdict, since it reads the signer's fields.
  platform::Failure e = Fault(ReasonFor(signer.SubIndication), signer.Message);
  return Verdict{std::move(signer), std::move(e)};
}

platform::Checked<Result> Client::verifyOnce(const platform::Deadline& deadline, std::string_view file,
                                             std::optional<std::string_view> data, std::string_view revocation) const {
  // Base64 texts need no escaping; the revocation method is one of two fixed words.
  std::string body = "{\"cms\":\"" + platform::Base64StdEncode(file) + "\"";
  if (data) body += ",\"data\":\"" + platform::Base64StdEncode(*data) + "\"";
  body += ",\"revocationCheck\":[\"" + std::string(revocation) + "\"]}";

  auto reply = doRequest(deadline, "POST", "/cms/verify", std::move(body));
  if (!reply) return std::unexpected(std::move(reply).error());
  if (reply->status >= 500)
    return std::unexpected(Fault(kOuterUnavailable, fmt::format("verify answered {}", reply->status)));
  if (reply->status == 200) {
    // A 200 reply that can't be parsed says nothing about the signature, so it is reported as the
    // service being unavailable.
    auto parsed = ParseReply(reply->body);
    if (!parsed) return std::unexpected(Fault(kOuterUnavailable, "verify reply: " + parsed.error().message()));
    return std::move(*parsed);
  }
  // Among the remaining statuses, only the wording of the body tells changed content from a bad
  // signature.
  if (reply->body.find("content hash") != std::string::npos)
    return std::unexpected(Fault(kContentMismatch, "the content differs from the one that was signed"));
  return std::unexpected(Fault(kBadSignature, fmt::format("verify answered {}", reply->status)));
}

platform::Checked<Reply> Client::doRequest(const platform::Deadline& deadline, std::string_view method,
                                           std::string_view path, std::optional<std::string> jsonBody) const {
  if (!sem_->try_acquire_until(deadline.at))
    return std::unexpected(
        Fault(kOuterUnavailable, fmt::format("waiting for a free slot: {}", platform::kDeadlineExceeded)));
  // Declared only after a slot was obtained, so a timed-out wait gives none back; from here every
  // return frees it.
  struct Release {
    std::counting_semaphore<kSlots>* sem;
    ~Release() { sem->release(); }
  } release{sem_.get()};

  net::Request request;
  request.method = std::string(method);
  request.url = base_ + std::string(path);
  if (jsonBody) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(jsonBody);
  }
  const net::Limits limits{.timeout = limit_, .deadline = deadline, .maxBody = kMaxReply};
  auto response = net::Do(request, limits);
  if (!response) {
    if (response.error().Is(net::kReadError))
      return std::unexpected(Fault(kOuterUnavailable, "reading the reply: " + response.error().message()));
    return std::unexpected(Fault(kOuterUnavailable, response.error().message()));
  }
  // A truncated reply is refused before its status or body can be judged.
  if (response->cut)
    return std::unexpected(Fault(kOuterUnavailable, fmt::format("the reply is larger than {} bytes", kMaxReply)));
  return Reply{response->status, std::move(response->body)};
}

}  // namespace ncanode
