// The block header check: a Bitcoin attestation claims that its message is
// the Merkle root of the block at its height; a block explorer confirms or
// refutes that claim.
//
// For each attestation the explorer is asked two questions, through the
// caller's transport (an HTTP client in the program, a table in tests):
//   the block id at the height          (64 hex characters)
//   the 80-byte header of that block id (as hex)
// The header must hash to the id the explorer gave, and its bytes 36 to 67
// (in the order they stand) must be the attestation's message.
//
//   platform::Status s = ots::CheckBlockHeaders({{358391, root}}, explorer);
//   // error: "block 358391: the header does not hash to the block id the explorer gave"
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ots/ots.h"
#include "platform/error.h"

namespace ots {

// One Bitcoin attestation of a proof: the block height and the message at
// its node (the claimed Merkle root, 32 bytes when well formed).
struct BitcoinAttestation {
  std::int64_t height = 0;
  std::string msg;
};

// The explorer's two questions. Each returns the reply's text or the error
// that ends the check as it stands (the transport's own message).
struct Explorer {
  std::function<platform::Result<std::string>(std::int64_t height)> blockId;
  // `id` is the block id as the explorer gave it, white space around it removed.
  std::function<platform::Result<std::string>(const std::string& id)> header;
};

// The Bitcoin attestations of a proof, in walk order.
std::vector<BitcoinAttestation> BitcoinAttestations(const File& proof);

// The explorer's two replies for one attestation: the block id (white space
// around it ignored) and the header as hex (either letter case, white space
// around it ignored). The "block %d: ..." messages.
platform::Status CheckReplies(const BitcoinAttestation& a, std::string_view idReply, std::string_view headerReply);

// Asks the explorer about every attestation, in the order given; the first
// failure ends the check and its message is the whole explanation.
platform::Status CheckBlockHeaders(const std::vector<BitcoinAttestation>& atts, const Explorer& explorer);

}  // namespace ots
