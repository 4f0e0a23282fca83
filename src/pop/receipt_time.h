// Receipt times: when the service received a play batch, written as a UTC
// date-time with exactly six fractional digits and a trailing Z.
//
//   pop::IsReceiptTime("2024-06-10T04:00:00.123456Z");  // true
//   pop::IsReceiptTime("2024-06-10T04:00:00Z");         // false: no microseconds
#pragma once

#include <string_view>

namespace pop {

// True when the text is "YYYY-MM-DDTHH:MM:SS.ffffffZ", a valid instant with
// exactly six digits of fraction.
bool IsReceiptTime(std::string_view text);

}  // namespace pop
