/*
 * Decodes, checks, repairs and upper-cases UTF-8. Decode is the base: IsValid, Sanitize and the
 * string form of ToUpper walk a text by the length it returns, which is at least 1 even on bad
 * input, so their loops keep advancing. Append is its counterpart and writes code points back as
 * bytes. The one-character ToUpper handles ASCII by arithmetic and looks up the rest in a table.
 */
#include "platform/utf8.h"

#include <iterator>

namespace platform::utf8 {

namespace {

bool InRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

char32_t Decode(std::string_view text, std::size_t pos, std::size_t* length, bool* valid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  const auto fail = [&](std::size_t n) {
    *length = n;
    if (valid) *valid = false;
    return kReplacement;
  };
  if (valid) *valid = true;
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  char32_t c;
  if (InRange(b0, 0xC2, 0xDF)) {
    need = 1;
    c = b0 & 0x1F;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    need = 2;
    c = b0 & 0x0F;
    // After E0, a second byte below A0 would encode a value under U+0800, which has a shorter
    // form; after ED, one above 9F would encode a surrogate. The F0 and F4 bounds further down
    // likewise shut out values under U+10000 and above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (InRange(b0, 0xF0, 0xF4)) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to BF only continue a character, and C0, C1 and F5 upward do not occur in
    // well-formed text.
    return fail(1);
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= text.size()) return fail(k);
    const unsigned char b = byte(pos + k);
    const bool ok = k == 1 ? InRange(b, lo, hi) : InRange(b, 0x80, 0xBF);
    // The offending byte is not counted, so the next call starts on it: E2 82 41 yields one
    // replacement of length 2 and then "A".
    if (!ok) return fail(k);
    c = (c << 6) | (b & 0x3F);
  }
  *length = need + 1;
  return c;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Splits the value into 4, 6 and 6 bits: U+20AC comes out as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    bool ok;
    Decode(text, i, &n, &ok);
    if (!ok) return false;
    i += n;
  }
  return true;
}

std::string Sanitize(std::string_view text) {
  if (IsValid(text)) return std::string(text);
  std::string out;
  // A replacement takes three bytes and may stand for a single bad one, so the result can outgrow
  // the input.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n;
    Append(out, Decode(text, i, &n));
    i += n;
  }
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n;
    bool ok;
    const char32_t c = Decode(text, i, &n, &ok);
    // A malformed subsequence becomes U+FFFD, as when the text is decoded.
    Append(out, ok ? ToUpper(c) : kReplacement);
    i += n;
  }
  return out;
}

}  // namespace platform::utf8

namespace platform::utf8 {

namespace {

struct CasePair {
  char32_t from;
  char32_t to;
};

constexpr CasePair kUpper[] = {
#include "utf8_upper_table.inc"
};

}  // namespace

char32_t ToUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // Finds the first entry whose `from` is not below c, so the table must be sorted by `from`.
  // Without an exact match c is returned unchanged.
  std::size_t lo = 0, hi = std::size(kUpper);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kUpper[mid].from < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return (lo < std::size(kUpper) && kUpper[lo].from == c) ? kUpper[lo].to : c;
}

}  // namespace platform::utf8
