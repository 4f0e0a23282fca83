#include "crypto/pem.h"

#include <optional>

#include "platform/encoding.h"

namespace crypto {

namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

// A character that the body of a block may hold: the base64 alphabet, its
// padding, and the spaces and line breaks that decoding skips.
bool MayBeInBody(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '\n' || c == ' ' || IsBlank(c);
}

// The scan over one text. Every search moves forward only: the position of
// the next END line, and where its line stops holding anything but blanks, are
// found once and shared by every BEGIN line before it, so that a text of many
// BEGIN lines and one far END line costs time linear in its size.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text), rest_(text) {}

  std::optional<PemBlock> Next();

 private:
  std::size_t Offset(std::string_view part) const { return static_cast<std::size_t>(part.data() - text_.data()); }

  // The offset of the first END marker ("\n-----END ") at or after `from`.
  std::size_t NextEnd(std::size_t from) {
    if (end_ == std::string_view::npos && searched_) return end_;
    if (!searched_ || end_ < from) {
      searched_ = true;
      end_ = text_.find(kEnd, from);
      blankFrom_ = std::string_view::npos;
    }
    return end_;
  }

  // For the END marker at `end`: the offset from which its line holds only
  // blanks up to its line feed or the end of the text.
  std::size_t BlankFrom(std::size_t end) {
    if (blankFrom_ != std::string_view::npos) return blankFrom_;
    std::size_t stop = text_.find('\n', end + kEnd.size());
    if (stop == std::string_view::npos) stop = text_.size();
    while (stop > end + kEnd.size() && IsBlank(text_[stop - 1])) --stop;
    blankFrom_ = stop;
    return blankFrom_;
  }

  std::string_view text_;
  std::string_view rest_;
  bool searched_ = false;
  std::size_t end_ = std::string_view::npos;
  std::size_t blankFrom_ = std::string_view::npos;
};

// The next block, the rest moving past it; nullopt when none is left. Text
// around blocks and blocks that are not well made are passed over.
std::optional<PemBlock> Scanner::Next() {
  std::string_view& rest = rest_;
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
    bool hasHeaders = false;
    for (;;) {  // optional "Key: value" header lines
      if (rest.empty()) return std::nullopt;
      std::string_view after = rest;
      if (GetLine(after).find(':') == std::string_view::npos) break;
      hasHeaders = true;
      rest = after;
    }
    // The body runs from here to the END line; the END line's trailer starts
    // after its marker.
    const std::size_t body = Offset(rest);
    std::size_t bodyEnd, trailer;
    if (!hasHeaders && rest.starts_with(kEnd.substr(1))) {
      bodyEnd = body;
      trailer = body + kEnd.size() - 1;
    } else {
      bodyEnd = NextEnd(body);
      if (bodyEnd == std::string_view::npos) continue;
      trailer = bodyEnd + kEnd.size();
    }
    const std::size_t trailerLen = type.size() + kDashes.size();
    if (text_.size() - trailer < trailerLen) continue;
    const std::string_view trailerText = text_.substr(trailer, trailerLen);
    if (!trailerText.starts_with(type) || !trailerText.ends_with(kDashes)) continue;
    std::string_view afterEnd = text_.substr(bodyEnd + kEnd.size() - 1);
    if (bodyEnd == body) {
      // An END line right after the BEGIN line is this block's alone.
      std::string_view restOfLine = text_.substr(trailer + trailerLen);
      if (!GetLine(restOfLine).empty()) continue;
    } else if (trailer + trailerLen < BlankFrom(bodyEnd)) {
      continue;
    }
    // A character that can never be in a body fails the block without
    // copying the body. Such a character always stands before the next BEGIN
    // line, so this scan covers no text twice.
    const std::string_view bodyText = text_.substr(body, bodyEnd - body);
    bool clean = true;
    for (char c : bodyText) {
      if (!MayBeInBody(c)) {
        clean = false;
        break;
      }
    }
    if (!clean) continue;
    std::string symbols;
    symbols.reserve(bodyText.size());
    for (char c : bodyText)
      if (c != ' ' && c != '\t') symbols += c;
    auto bytes = platform::Base64StdDecode(symbols);
    if (!bytes) continue;
    PemBlock block;
    block.type = std::string(type);
    block.hasHeaders = hasHeaders;
    block.bytes = std::move(*bytes);
    GetLine(afterEnd);
    rest = afterEnd;
    return block;
  }
}

}  // namespace

std::vector<PemBlock> PemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  Scanner scanner(text);
  for (std::optional<PemBlock> block = scanner.Next(); block.has_value(); block = scanner.Next())
    blocks.push_back(std::move(*block));
  return blocks;
}

}  // namespace crypto
