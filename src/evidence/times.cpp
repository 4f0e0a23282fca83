/*
 * Reads a manifest's time texts through one RFC 3339 parser, some after a stricter check on their
 * form, and gives nullopt for text it refuses.
 */
#include "evidence/times.h"

#include "pop/receipt_time.h"

namespace evidence {

std::optional<platform::Instant> receiptTime(std::string_view text) {
  if (!pop::IsReceiptTime(text)) return std::nullopt;
  platform::Result<platform::Instant> at = platform::ParseRFC3339(text);
  if (!at) return std::nullopt;
  return *at;
}

std::optional<platform::Instant> hourText(std::string_view text) {
  // An offset such as +06:00 is valid RFC 3339 too, so this test is what holds the text to UTC.
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  platform::Result<platform::Instant> at = platform::ParseRFC3339(text);
  if (!at) return std::nullopt;
  return *at;
}

std::optional<platform::Instant> creationInstant(std::string_view text) {
  platform::Result<platform::Instant> at = platform::ParseRFC3339(text);
  if (!at) return std::nullopt;
  return *at;
}

// Drops the fraction without rounding to the hour: 10:15:30.9 is written as 10:15:30.
std::string formatHour(const platform::Instant& at) { return platform::FormatUTC(platform::Instant{at.seconds, 0}); }

}  // namespace evidence
