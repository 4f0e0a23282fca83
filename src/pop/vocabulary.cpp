#include "pop/vocabulary.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace pop {

namespace {

constexpr std::array<std::string_view, 5> kRefusalCodes = {"NO_SIGNATURE", "BAD_SIGNATURE", "HASH_MISMATCH",
                                                           "EXPIRED_APPROVAL", "REVOKED"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

}  // namespace

bool IsRefusalCode(std::string_view code) {
  for (std::string_view c : kRefusalCodes)
    if (c == code) return true;
  return false;
}

bool IsApprovalNumber(std::string_view text) {
  // VLX-YYYY-NNNNNN: 15 characters.
  return text.size() == 15 && text.substr(0, 4) == "VLX-" && allDigits(text.substr(4, 4)) && text[8] == '-' &&
         allDigits(text.substr(9, 6));
}

bool IsDigestHex(std::string_view text) {
  if (text.size() != 64) return false;
  // Every play names its media by one: eight characters at a time. With no
  // byte at 0x80 or above, adding a constant to each byte carries into no
  // other, and a byte's high bit then says whether it lies past a bound.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  const auto below = [](std::uint64_t w, unsigned char bound) { return ~(w + kOnes * (0x80 - bound)) & kHighs; };
  const auto above = [](std::uint64_t w, unsigned char bound) { return (w + kOnes * (0x7F - bound)) & kHighs; };
  for (std::size_t at = 0; at < text.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    const std::uint64_t notDigit = below(w, '0') | above(w, '9');
    const std::uint64_t notLetter = below(w, 'a') | above(w, 'f');
    if (((w & kHighs) | (notDigit & notLetter)) != 0) return false;
  }
  return true;
}

}  // namespace pop
