// Instants and calendar days.
//
//   Result<Instant> at = ParseRFC3339("2025-03-01T12:00:00.5+05:00");
//   Result<CivilDay> d = ParseDay("2024-02-30");
//   // error: day "2024-02-30": day out of range
//
// An instant is seconds since 1970-01-01T00:00:00Z plus nanoseconds; the
// validation instant is always a parameter, never read from the clock inside
// verification code.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

struct Instant {
  std::int64_t seconds = 0;  // since the Unix epoch, UTC
  std::int32_t nanos = 0;    // 0 to 999,999,999

  auto operator<=>(const Instant&) const = default;
  bool operator==(const Instant&) const = default;

  static Instant Now();
  Instant PlusSeconds(std::int64_t s) const { return Instant{seconds + s, nanos}; }
};

struct CivilDay {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's length

  auto operator<=>(const CivilDay&) const = default;
  bool operator==(const CivilDay&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(const CivilDay& d);
CivilDay CivilFromDays(std::int64_t days);
int DaysInMonth(std::int64_t year, int month);

// "YYYY-MM-DDTHH:MM:SS", an optional "." and fraction of any number of digits,
// then "Z" or "+HH:MM"/"-HH:MM". Upper-case T and Z; every field range-checked.
Result<Instant> ParseRFC3339(std::string_view text);

// "YYYY-MM-DD" with a four-digit year, the day checked against its month.
// Errors name the text and what is wrong: day "2024-1-5": expected YYYY-MM-DD;
// day "2024-13-01": month out of range; day "2024-02-30": day out of range.
Result<CivilDay> ParseDay(std::string_view text);

// "YYYY-MM-DD".
std::string FormatDay(const CivilDay& d);
// "YYYY-MM-DDTHH:MM:SSZ" in UTC (with ".fffffffff" trimmed of zeros when nanos are set).
std::string FormatUTC(const Instant& t);

}  // namespace platform
