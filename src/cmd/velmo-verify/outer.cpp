#include "cmd/velmo-verify/outer.h"

#include <chrono>
#include <memory>

#include "ncanode/client.h"

namespace cli {

namespace {

// The whole outer check, the repeated request by CRL included, must end
// within this time.
constexpr auto kOuterDeadline = std::chrono::seconds(30);

}  // namespace

platform::Result<envelope::OuterVerifier> makeOuterVerifier(const std::string& url) {
  VV_ASSIGN_OR_RETURN(ncanode::Client client, ncanode::Client::New(url));
  auto shared = std::make_shared<const ncanode::Client>(std::move(client));
  return envelope::OuterVerifier([shared](std::string_view outerView) -> platform::Status {
    const ncanode::Verdict v = shared->Verify(platform::Deadline::After(kOuterDeadline), outerView, std::nullopt);
    if (v.failure) return std::unexpected(ncanode::ToError(*v.failure));
    return {};
  });
}

}  // namespace cli
