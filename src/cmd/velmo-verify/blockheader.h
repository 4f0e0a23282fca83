// The block header check of the ledger command: a Bitcoin attestation claims
// that its message is the Merkle root of the block at its height; a block
// explorer named by the user confirms or refutes that claim.
//
// For each attestation the explorer is asked two plain-text questions:
//   GET <base>/block-height/<height>   -> the block id (64 hex characters)
//   GET <base>/block/<id>/header       -> the 80-byte header as hex
// The header must hash to the id the explorer gave, and its bytes 36 to 67
// (in the order they stand) must be the attestation's message.
//
//   platform::Status s = cli::checkHeader("https://explorer.example/api/", {{358391, root}});
//   // error: "block 358391: the header does not hash to the block id the explorer gave"
#pragma once

#include "ots/ots.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "platform/error.h"

namespace cli {

// One Bitcoin attestation of a proof: the block height and the message at
// its node (the claimed Merkle root, 32 bytes when well formed).
struct BitcoinAttestation {
  std::int64_t height = 0;
  std::string msg;
};

// The time limit of one explorer request, connecting to reading the body.
inline constexpr std::chrono::milliseconds kFetchLimit{20000};
// Bytes of an explorer reply that are read; the rest is cut off.
inline constexpr std::size_t kFetchBodyCap = 4096;

// The time all explorer requests of one ledger check may take together: a
// proof with many attestations cannot hold the run for 40 s per attestation.
// A real proof has one or two.
inline constexpr std::chrono::minutes kHeaderCheckBudget{5};

// GET of the URL without headers of its own, bounded by `limit` and by the
// deadline when given; the first 4096 bytes of a 200 reply's body. Errors:
// the HTTP client's message, or "%s: status %d" (the URL, the status) for any
// status other than 200.
platform::Result<std::string> fetch(const std::string& url, std::chrono::milliseconds limit = kFetchLimit,
                                    std::optional<platform::Deadline> deadline = std::nullopt);

// The explorer's two replies for one attestation: the block id (white space
// around it ignored) and the header as hex. The "block %d: ..." messages.
platform::Status checkReplies(const BitcoinAttestation& a, std::string_view idReply, std::string_view headerReply);

// Checks every attestation, in the order given, against the explorer at
// `address` (trailing "/" removed). The first failure ends the check; its
// message is the whole explanation (see `fetch` and the "block %d: ..."
// messages). `limit` bounds each request, kHeaderCheckBudget all of them;
// tests shorten the limit.
platform::Status checkHeader(const std::string& address, const std::vector<BitcoinAttestation>& atts,
                             std::chrono::milliseconds limit = kFetchLimit);

// The same for every Bitcoin attestation of a timestamp proof, in walk order.
platform::Status checkHeader(const std::string& address, const ots::File& proof,
                             std::chrono::milliseconds limit = kFetchLimit);

}  // namespace cli
