/*
 * Collects the decodable PEM blocks of a text in order and skips whatever surrounds them.
 * PemBlocks calls Next on a shrinking view of the text until no block is left; Next finds a BEGIN
 * line, passes over header lines, matches the END line and decodes the base64 between them. A
 * candidate that fails a check is dropped without an error, and the search resumes after its BEGIN
 * line and headers.
 */
#include "platform/pem.h"

#include <optional>

#include "platform/encoding.h"

namespace platform {

namespace {

// The leading line feed ties a marker to the start of a line. Where `rest` itself starts a line,
// the code compares with substr(1), which leaves the line feed out.
constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

// One line without its line feed and without trailing spaces, tabs and
// carriage returns; `rest` moves past the line feed.
std::string_view GetLine(std::string_view& rest) {
  std::string_view line;
  const std::size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) {
    line = rest;
    rest = {};
  } else {
    line = rest.substr(0, nl);
    rest = rest.substr(nl + 1);
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}


// The next block in `rest`, which moves past it; nullopt when none is left.
std::optional<PemBlock> Next(std::string_view& rest) {
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (const std::size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }
    std::string_view type = GetLine(rest);
    if (!type.ends_with(kDashes)) continue;
    type.remove_suffix(kDashes.size());
    PemBlock block;
    block.type = std::string(type);
    bool truncated = false;
    for (;;) {  // optional "Key: value" header lines
      if (rest.empty()) {
        truncated = true;
        break;
      }
      // Reads ahead on a copy, so that the first line without a colon stays in `rest` as the start
      // of the body.
      std::string_view after = rest;
      const std::string_view line = GetLine(after);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) break;
      block.has_headers = true;
      rest = after;
    }
    if (truncated) return std::nullopt;
    std::size_t end_index, trailer_index;
    // An empty body without headers has its END line directly after BEGIN, with no line feed left
    // in `rest` for find to match.
    if (!block.has_headers && rest.starts_with(kEnd.substr(1))) {
      end_index = 0;
      trailer_index = kEnd.size() - 1;
    } else {
      end_index = rest.find(kEnd);
      if (end_index == std::string_view::npos) continue;
      trailer_index = end_index + kEnd.size();
    }
    std::string_view trailer = rest.substr(trailer_index);
    // For the type "CERTIFICATE" this is 11 + 5 = 16 characters, which must repeat the BEGIN
    // line's type and dashes.
    const std::size_t trailer_len = type.size() + kDashes.size();
    if (trailer.size() < trailer_len) continue;
    std::string_view rest_of_line = trailer.substr(trailer_len);
    trailer = trailer.substr(0, trailer_len);
    if (!trailer.starts_with(type) || !trailer.ends_with(kDashes)) continue;
    if (!GetLine(rest_of_line).empty()) continue;
    std::string body;
    for (char c : rest.substr(0, end_index))
      if (c != ' ' && c != '\t') body += c;
    auto bytes = Base64StdDecode(body);
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    // This position is still inside the END line, so GetLine drops the remainder and `rest` starts
    // on a fresh line again.
    std::string_view after_end = rest.substr(end_index + kEnd.size() - 1);
    GetLine(after_end);
    rest = after_end;
    return block;
  }
}

}  // namespace

std::vector<PemBlock> PemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto block = Next(rest);
    if (!block) break;
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace platform
