/*
 * Compares the message of each Bitcoin attestation with the Merkle root in a block header fetched
 * from an explorer. The checkHeader overload for a proof collects the attestations and passes them
 * to the one for a list, which makes two requests per attestation through fetch, the second built
 * from the first reply, and gives both replies to checkReplies. The first error ends the check.
 */
#include "cmd/velmo-verify/blockheader.h"

#include <algorithm>
#include <string_view>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "net/http.h"
#include "platform/encoding.h"

namespace cli {

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::size_t kHeaderSize = 80;
// The root follows the 4-byte version and the 32-byte hash of the previous block: 4 + 32 = 36.
constexpr std::size_t kRootOffset = 36;
constexpr std::size_t kRootSize = 32;

}  // namespace

platform::Result<std::string> fetch(const std::string& url, std::chrono::milliseconds limit,
                                    std::optional<platform::Deadline> deadline) {
  const net::Limits limits{.timeout = limit, .deadline = deadline, .maxBody = kFetchBodyCap};
  VV_ASSIGN_OR_RETURN(net::Response r, net::Get(url, limits));
  if (r.status != 200) return platform::Failf("{}: status {}", url, r.status);
  return std::move(r.body);
}

platform::Status checkReplies(const BitcoinAttestation& a, std::string_view idReply, std::string_view headerReply) {
  const std::int64_t h = a.height;
  const std::string_view id = TrimSpace(idReply);
  const auto header = platform::HexDecode(TrimSpace(headerReply));
  // Must come before the substr below, which needs at least 68 bytes.
  if (!header || header->size() != kHeaderSize)
    return platform::Failf("block {}: the explorer did not return an 80-byte header", h);
  // A block's hash is SHA-256 applied twice to its header, and block ids are written with the
  // bytes in reverse order, so the digest is reversed before it is compared as hex.
  std::string hash = crypto::Sha256(crypto::Sha256(*header));
  std::reverse(hash.begin(), hash.end());
  if (platform::HexEncode(hash) != id)
    return platform::Failf("block {}: the header does not hash to the block id the explorer gave", h);
  const std::string_view root = std::string_view(*header).substr(kRootOffset, kRootSize);
  // Both sides are raw bytes in header order, so nothing is reversed here. A message that is not
  // 32 bytes long cannot match.
  if (a.msg != root)
    return platform::Failf("block {}: the merkle root in the header is {}, the proof commits to {}", h,
                           platform::HexEncode(root), platform::HexEncode(a.msg));
  return platform::Ok();
}

platform::Status checkHeader(const std::string& address, const std::vector<BitcoinAttestation>& atts,
                             std::chrono::milliseconds limit) {
  std::string base = address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Set once before the loop, so time spent on one block is gone for the later ones.
  const platform::Deadline deadline = platform::Deadline::After(kHeaderCheckBudget);
  for (const BitcoinAttestation& a : atts) {
    const std::int64_t h = a.height;
    VV_ASSIGN_OR_RETURN(const std::string idReply, fetch(fmt::format("{}/block-height/{}", base, h), limit, deadline));
    const std::string id(TrimSpace(idReply));
    // The id came from the service: it goes into the path escaped, so that it
    // stays one path segment whatever it holds. A well-formed id is plain hex
    // and is sent as it stands.
    VV_ASSIGN_OR_RETURN(const std::string headerReply,
                        fetch(fmt::format("{}/block/{}/header", base, net::EscapePathSegment(id)), limit, deadline));
    VV_RETURN_IF_ERROR(checkReplies(a, idReply, headerReply));
  }
  // An empty list also ends here, without any request.
  return platform::Ok();
}

platform::Status checkHeader(const std::string& address, const ots::File& proof, std::chrono::milliseconds limit) {
  std::vector<BitcoinAttestation> atts;
  for (const ots::Attestation& a : proof.Attestations())
    if (a.Kind == ots::Kind::kBitcoin) atts.push_back(BitcoinAttestation{a.Height, a.Msg});
  return checkHeader(address, atts, limit);
}

}  // namespace cli
