/*
 * Converts between text, calendar days and instants counted from the Unix epoch. ParseRFC3339
 * checks the shape and range of the fields, then goes through DaysFromCivil to seconds; FormatUTC
 * takes the way back through CivilFromDays. Divisions that can meet negative values are corrected
 * to round down, so that instants before 1970 still get a non-negative time of day and fraction.
 */
#include "platform/time.h"

#include <chrono>

#include <fmt/core.h>

#include "platform/quote.h"

namespace platform {

Instant Instant::Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t r = ns % 1'000'000'000;
  // Division truncates toward zero, so one nanosecond before the epoch gives s = 0 and r = -1,
  // which becomes s = -1 and r = 999,999,999.
  if (r < 0) {
    r += 1'000'000'000;
    --s;
  }
  return Instant{s, static_cast<std::int32_t>(r)};
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t DaysFromCivil(const CivilDay& d) {
  // Counts years from March, which puts the leap day at the end of a year. 1970-01-01 becomes year
  // 1969 with mp 10 and doy 306; era 4 and doe 135080 then give 584388 + 135080 - 719468 = 0.
  const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (d.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDay CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of a year does not spill
  // into the next: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, the last year of the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDay{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// `month` must be 1 to 12, since it indexes the table; both parsers check it before they call.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

namespace {

// Reads exactly n ASCII digits and leaves `out` untouched on failure. The callers ask for at most
// four, which an int holds.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

Result<CivilDay> DayPrefix(std::string_view s) {
  int y, m, d;
  if (s.size() < 10 || !Digits(s, 0, 4, &y) || s[4] != '-' || !Digits(s, 5, 2, &m) || s[7] != '-' ||
      !Digits(s, 8, 2, &d))
    return Fail("bad date");
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return Fail("date out of range");
  return CivilDay{y, m, d};
}

}  // namespace

Result<Instant> ParseRFC3339(std::string_view s) {
  VV_ASSIGN_OR_RETURN(const CivilDay day, DayPrefix(s));
  int hh, mm, ss;
  if (s.size() < 19 || s[10] != 'T' || !Digits(s, 11, 2, &hh) || s[13] != ':' || !Digits(s, 14, 2, &mm) ||
      s[16] != ':' || !Digits(s, 17, 2, &ss))
    return Fail("bad time");
  // A leap second written as :60 is refused here.
  if (hh > 23 || mm > 59 || ss > 59) return Fail("time out of range");
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    int scale = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut, not rounded. ".5"
      // gives 5 at scale 1, which the loop below raises to 500,000,000.
      if (scale < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++scale;
      }
      ++i;
    }
    if (i == start) return Fail("bad fraction");
    for (; scale < 9; ++scale) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else {
    int oh, om;
    if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !Digits(s, i + 1, 2, &oh) || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, &om))
      return Fail("bad zone");
    if (oh > 23 || om > 59) return Fail("zone out of range");
    offset = (std::int64_t{oh} * 3600 + std::int64_t{om} * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != s.size()) return Fail("extra text");
  // Local time ahead of UTC has a positive offset, so it is subtracted: 12:00:00+05:00 becomes
  // 07:00:00Z.
  const std::int64_t secs = DaysFromCivil(day) * 86400 + std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss - offset;
  return Instant{secs, static_cast<std::int32_t>(nanos)};
}

Result<CivilDay> ParseDay(std::string_view text) {
  const std::string quoted = Quote(text);
  int y, m, d;
  if (text.size() != 10 || !Digits(text, 0, 4, &y) || text[4] != '-' || !Digits(text, 5, 2, &m) || text[7] != '-' ||
      !Digits(text, 8, 2, &d))
    return Failf("day {}: expected YYYY-MM-DD", quoted);
  if (m < 1 || m > 12) return Failf("day {}: month out of range", quoted);
  if (d < 1 || d > DaysInMonth(y, m)) return Failf("day {}: day out of range", quoted);
  return CivilDay{y, m, d};
}

std::string FormatDay(const CivilDay& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

std::string FormatUTC(const Instant& t) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t rem = t.seconds % 86400;
  // Second -1 gives days 0 and rem -1, corrected to day -1 and 86399, which prints as
  // 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::string out =
      fmt::format("{}T{:02}:{:02}:{:02}", FormatDay(CivilFromDays(days)), rem / 3600, rem / 60 % 60, rem % 60);
  if (t.nanos != 0) {
    // Padded to nine digits because leading zeros carry the value: 5,000,000 becomes "005000000"
    // and then "005". A nonzero digit is present, so the trimming stops before the string is
    // empty.
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

}  // namespace platform
