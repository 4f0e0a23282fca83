// Approval envelopes: the signed record that a media file was approved for
// display. The approving service's key signs the approval manifest (the inner
// signature); a second signer may sign the same content (the outer
// signature), which the inner signature binds by digest and which an outside
// service checks through the caller's outer verifier.
//
//   envelope::FileStream media(file, "ad.mp4");
//   envelope::Verdict v = envelope::VerifyWith(p7s, media, roots, at, outer);
//   // v.code == "OK"; v.manifest->ApprovalNumber == "A-1"; v.error empty
//
// The media file is hashed only after every signature and attribute check
// has passed, through a fixed 64 KiB buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "envelope/stream.h"
#include "json/decode.h"
#include "json/json.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/failure.h"
#include "platform/time.h"

namespace envelope {

// Result codes of an approval check.
using Code = std::string_view;
inline constexpr Code kOK = "OK";
inline constexpr Code kBadSignature = "BAD_SIGNATURE";
inline constexpr Code kHashMismatch = "HASH_MISMATCH";
inline constexpr Code kNotYetValid = "NOT_YET_VALID";
inline constexpr Code kExpiredApproval = "EXPIRED_APPROVAL";
inline constexpr Code kOuterNotVerified = "OUTER_NOT_VERIFIED";
inline constexpr Code kOuterInvalid = "OUTER_INVALID";

struct Advertiser {
  std::string Name;
  std::optional<std::string> BIN;
};

struct Media {
  std::string SHA256;
  std::int64_t Size = 0;
  std::int64_t DurationMs = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

struct Regulation {
  std::string Code;
  std::string Version;
};

// The approval manifest, the encapsulated content of an envelope.
struct Manifest {
  std::int64_t V = 0;
  std::string Env;
  std::string Note;
  std::string ApprovalNumber;
  std::string ApprovalID;
  std::string AuthorityID;
  envelope::Advertiser Advertiser;
  envelope::Media Media;
  std::string ValidFrom;
  std::string ValidUntil;
  std::vector<std::string> Structures;
  envelope::Regulation Regulation;
  std::string IssuedAt;
  bool OuterPresent = false;  // set by verification, never read from JSON

  // 00:00:00 Almaty time on ValidFrom, or the day parser's error.
  platform::Result<platform::Instant> ValidFromInstant() const;
  // 23:59:59 Almaty time on ValidUntil, or the day parser's error.
  platform::Result<platform::Instant> ValidUntilInstant() const;
};

// Fills a manifest from a JSON value by the lenient reading rules.
platform::Status DecodeManifest(const json::Value& v, const json::Where& where, Manifest& out);

// The manifest in an envelope's signed content: the whole text is one JSON
// value; errors start with "manifest: ".
platform::Result<Manifest> ReadManifest(std::string_view content);

// Checks the outer view (a one-signer signed-data file); an error rejects it.
using OuterVerifier = std::function<platform::Status(std::string_view outerView)>;

// The outcome of one approval check: the manifest (never with BAD_SIGNATURE)
// and, for any code but OK, the failure with its code and explanation.
struct Verdict {
  std::optional<Manifest> manifest;
  std::optional<platform::Failure> failure;

  // The failure's code, or OK.
  Code code() const { return failure ? Code(failure->Code) : kOK; }
};

// Checks an envelope against the media stream (read to its end once, not
// closed), the roots, the instant and the optional outer verifier (empty
// means none).
Verdict VerifyWith(std::string_view envelope, Stream& media, const pki::Pool& roots, const platform::Instant& at,
                   const OuterVerifier& outer);

}  // namespace envelope
