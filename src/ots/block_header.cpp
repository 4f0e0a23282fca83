/*
 * Checks a proof's Bitcoin attestations against block headers obtained from an explorer.
 * BitcoinAttestations takes heights and messages from the proof; CheckBlockHeaders fetches a block
 * id, then the header under that id, and lets CheckReplies compare them without further requests.
 * The first failure ends the run, and an empty list gives Ok.
 */
#include "ots/block_header.h"

#include <algorithm>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "platform/encoding.h"

namespace ots {

namespace {

// The result is a view into the argument, which must outlive it.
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

std::vector<BitcoinAttestation> BitcoinAttestations(const File& proof) {
  std::vector<BitcoinAttestation> atts;
  for (const Attestation& a : proof.Attestations())
    if (a.Kind == Kind::kBitcoin) atts.push_back(BitcoinAttestation{a.Height, a.Msg});
  return atts;
}

platform::Status CheckReplies(const BitcoinAttestation& a, std::string_view idReply, std::string_view headerReply) {
  const std::int64_t h = a.height;
  const std::string_view id = TrimSpace(idReply);
  const auto header = platform::HexDecode(TrimSpace(headerReply));
  // The exact size also keeps the substr at offset 36 below within the header.
  if (!header || header->size() != kHeaderSize)
    return platform::Failf("block {}: the explorer did not return an 80-byte header", h);
  std::string hash = crypto::Sha256(crypto::Sha256(*header));
  // Bitcoin writes block ids with the bytes of the double SHA-256 reversed.
  std::reverse(hash.begin(), hash.end());
  if (platform::HexEncode(hash) != id)
    return platform::Failf("block {}: the header does not hash to the block id the explorer gave", h);
  const std::string_view root = std::string_view(*header).substr(kRootOffset, kRootSize);
  // Both sides are raw bytes in header order, so nothing is reversed here.
  if (a.msg != root)
    return platform::Failf("block {}: the merkle root in the header is {}, the proof commits to {}", h,
                           platform::HexEncode(root), platform::HexEncode(a.msg));
  return platform::Ok();
}

platform::Status CheckBlockHeaders(const std::vector<BitcoinAttestation>& atts, const Explorer& explorer) {
  for (const BitcoinAttestation& a : atts) {
    VV_ASSIGN_OR_RETURN(const std::string idReply, explorer.blockId(a.height));
    VV_ASSIGN_OR_RETURN(const std::string headerReply, explorer.header(std::string(TrimSpace(idReply))));
    VV_RETURN_IF_ERROR(CheckReplies(a, idReply, headerReply));
  }
  return platform::Ok();
}

}  // namespace ots
