// The outside services a check may ask: a block explorer over HTTP for the
// ledger check, and an NCANode service for the outer signature of an
// approval envelope.
//
//   ots::Explorer e = velmo::ExplorerAt("https://explorer.example/api/");
//   platform::Status s = ots::CheckBlockHeaders(atts, e);
//   // error: "https://explorer.example/api/block-height/358391: status 404"
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "envelope/approval.h"
#include "ots/block_header.h"
#include "platform/deadline.h"
#include "platform/error.h"

namespace velmo {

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
// the HTTP client's message, or "URL: status N" for any status but 200.
platform::Result<std::string> Fetch(const std::string& url, std::chrono::milliseconds limit = kFetchLimit,
                                    std::optional<platform::Deadline> deadline = std::nullopt);

// The explorer at `address` (trailing "/" removed), asked
//   GET <base>/block-height/<height>   for the block id
//   GET <base>/block/<id>/header       for the header as hex
// with the id escaped so that it stays one path segment whatever it holds.
// `limit` bounds each request, `deadline` all of them.
ots::Explorer ExplorerAt(const std::string& address, std::chrono::milliseconds limit, platform::Deadline deadline);

// A verifier that posts the outer view to the NCANode service at `url` under a
// 30-second deadline; an error when the address is not usable
// ("ncanode: \"ftp://x\" is not an http URL").
platform::Result<envelope::OuterVerifier> OuterVerifierAt(const std::string& url);

}  // namespace velmo
