/*
 * Renders text in double quotes with escapes. Quote decodes one character at a time, and the
 * decoder's valid flag, not the returned character, tells a malformed byte from a real U+FFFD in
 * the text. Short escapes are tried first; then IsPrintable decides between the character itself
 * and a numeric escape whose width grows with the code point.
 */
#include "platform/quote.h"

#include <iterator>

#include <fmt/core.h>

#include "platform/utf8.h"

namespace platform {

namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

constexpr Range kPrintable[] = {
#include "quote_print_table.inc"
};

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x7F) return c >= 0x20;
  // Finds the first range whose hi is not below c, so the table must be sorted without overlaps; c
  // is printable if that range also starts at or below it.
  std::size_t lo = 0, hi = std::size(kPrintable);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kPrintable[mid].hi < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < std::size(kPrintable) && kPrintable[lo].lo <= c;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n;
    bool valid;
    const char32_t c = platform::utf8::Decode(text, i, &n, &valid);
    if (!valid) {
      // Each byte of a malformed sequence is shown on its own.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      // Steps by one, not by n: a text ending in the bytes E2 82 gives \xe2\x82, though Decode
      // reports both as one bad sequence.
      i += 1;
      continue;
    }
    i += n;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrintable(c)) {
      platform::utf8::Append(out, c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace platform
