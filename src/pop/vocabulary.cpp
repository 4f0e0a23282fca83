#include "pop/vocabulary.h"

#include <array>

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
  for (char c : text)
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace pop
