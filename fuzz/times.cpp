// The time readers: RFC 3339 instants, calendar days, receipt times and the
// pack's hour and creation texts. An instant read back from its own UTC
// writing is the same instant.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evidence/times.h"
#include "platform/time.h"
#include "pop/receipt_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = platform::ParseRFC3339(text)) {
    auto again = platform::ParseRFC3339(platform::FormatUTC(platform::Instant{t->seconds, 0}));
    if (!again || again->seconds != t->seconds) __builtin_trap();
  }
  if (auto d = platform::ParseDay(text)) {
    auto again = platform::ParseDay(platform::FormatDay(*d));
    if (!again || platform::DaysFromCivil(*again) != platform::DaysFromCivil(*d)) __builtin_trap();
  }
  (void)pop::IsReceiptTime(text);
  (void)evidence::receiptTime(text);
  if (auto h = evidence::hourText(text)) (void)evidence::formatHour(*h);
  (void)evidence::creationInstant(text);
  return 0;
}
