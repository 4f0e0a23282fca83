// Hexadecimal and base64.
//
//   HexEncode(bytes) == "00ff"            // always lowercase
//   HexDecode("00FF") -> bytes {0, 255}   // either case; odd length or other characters fail
//   Base64StdDecode("AAE=")                // padded standard alphabet; line breaks ignored
//   Base64UrlDecode("AAE")                 // URL-safe alphabet without padding
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);

std::string Base64StdEncode(std::string_view bytes);
// The standard alphabet with "=" padding; carriage returns and line feeds are
// skipped, anything else that is not of the alphabet fails.
std::optional<std::string> Base64StdDecode(std::string_view text);
// The same decoding, and on failure where it failed: `*badOffset` is the
// offset in `text` at which the input stopped making sense.
std::optional<std::string> Base64StdDecodeAt(std::string_view text, std::size_t* badOffset);
// The URL-safe alphabet without padding; any other character fails.
std::optional<std::string> Base64UrlDecode(std::string_view text);
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace platform
