/*
 * Checks the length and the fraction digits by hand, then lets the RFC 3339 parser judge the rest.
 */
#include "pop/receipt_time.h"

#include "platform/time.h"

namespace pop {

bool IsReceiptTime(std::string_view text) {
  if (text.size() != 27 || text[19] != '.' || text[26] != 'Z') return false;
  for (std::size_t i = 20; i < 26; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return platform::ParseRFC3339(text).has_value();
}

}  // namespace pop
