#include "velmo/services.h"

#include <memory>
#include <utility>

#include <fmt/core.h>

#include "ncanode/client.h"
#include "net/http.h"

namespace velmo {

namespace {

// The whole outer check, the repeated request by CRL included, must end
// within this time.
constexpr auto kOuterDeadline = std::chrono::seconds(30);

}  // namespace

platform::Result<std::string> Fetch(const std::string& url, std::chrono::milliseconds limit,
                                    std::optional<platform::Deadline> deadline) {
  const net::Limits limits{.timeout = limit, .deadline = deadline, .maxBody = kFetchBodyCap};
  VV_ASSIGN_OR_RETURN(net::Response r, net::Get(url, limits));
  if (r.status != 200) return platform::Failf("{}: status {}", url, r.status);
  return std::move(r.body);
}

ots::Explorer ExplorerAt(const std::string& address, std::chrono::milliseconds limit, platform::Deadline deadline) {
  std::string base = address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return ots::Explorer{
      .blockId =
          [=](std::int64_t height) { return Fetch(fmt::format("{}/block-height/{}", base, height), limit, deadline); },
      // The id came from the service: it goes into the path escaped. A
      // well-formed id is plain hex and is sent as it stands.
      .header =
          [=](const std::string& id) {
            return Fetch(fmt::format("{}/block/{}/header", base, net::EscapePathSegment(id)), limit, deadline);
          },
  };
}

platform::Result<envelope::OuterVerifier> OuterVerifierAt(const std::string& url) {
  VV_ASSIGN_OR_RETURN(ncanode::Client client, ncanode::Client::New(url));
  auto shared = std::make_shared<const ncanode::Client>(std::move(client));
  return envelope::OuterVerifier([shared](std::string_view outerView) -> platform::Status {
    ncanode::Verdict v = shared->Verify(platform::Deadline::After(kOuterDeadline), outerView, std::nullopt);
    if (v.failure) return std::unexpected(std::move(*v.failure));
    return {};
  });
}

}  // namespace velmo
