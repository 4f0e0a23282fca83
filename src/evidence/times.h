// The four time texts of an evidence manifest, read and written.
//
//   receiptTime("2024-05-01T10:15:30.123456Z")   // exactly six fractional digits, UTC
//   hourText("2024-05-01T10:00:00Z")             // UTC to the second; a fraction is tolerated
//   creationInstant("2024-05-01T16:00:00+06:00") // any RFC 3339 instant
//   formatHour(instant) == "2024-05-01T10:00:00Z"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace evidence {

std::optional<platform::Instant> receiptTime(std::string_view text);
std::optional<platform::Instant> hourText(std::string_view text);
std::optional<platform::Instant> creationInstant(std::string_view text);
// The instant as an hour text: UTC to the second with a trailing Z.
std::string formatHour(const platform::Instant& at);

}  // namespace evidence
