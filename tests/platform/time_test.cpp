/*
 * Checks how times and days are read, which malformed ones are refused, and how days convert to
 * and from day numbers counted from 1970-01-01. Instants are compared in UTC, so the offset must
 * already be applied when parsing returns.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

namespace {

using platform::Instant;
using platform::ParseDay;
using platform::ParseRFC3339;

TEST(Time, RFC3339Instants) {
  const auto a = ParseRFC3339("2024-06-10T10:00:00+06:00");
  const auto b = ParseRFC3339("2024-06-10T04:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  const auto frac = ParseRFC3339("2025-03-01T12:00:00.5+05:00");
  ASSERT_TRUE(frac);
  EXPECT_EQ(frac->nanos, 500000000);
  EXPECT_EQ(platform::FormatUTC(*frac), "2025-03-01T07:00:00.5Z");
  // Digits finer than a nanosecond are accepted but not kept.
  EXPECT_EQ(ParseRFC3339("1970-01-01T00:00:00.123456789123Z")->nanos, 123456789);
  for (const char* bad :
       {"2024-06-10", "2024-06-10T10:00:00", "2024-06-10t10:00:00Z", "2024-06-10T10:00:00z", "2024-02-30T00:00:00Z",
        "2024-06-10T24:00:00Z", "2024-06-10T10:60:00Z", "2024-06-10T10:00:60Z", "2024-06-10T10:00Z",
        "2024-06-10T10:00:00.Z", "2024-06-10T10:00:00+0600", "2024-06-10T10:00:00+24:00", "2024-06-10 10:00:00Z",
        "2024-06-10T10:00:00Z "}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(Time, DaysAndTheirMessages) {
  EXPECT_EQ(ParseDay("2024-02-29")->day, 29);
  struct Case {
    const char* input;
    const char* want;
  };
  // The shape is checked apart from the ranges: 2024-1-5 fails on its form, 2024-13-01 on its
  // month, and 2023-02-29 on a day that exists only in leap years.
  const Case cases[] = {
      {"2024-02-30", "day \"2024-02-30\": day out of range"},
      {"2023-02-29", "day \"2023-02-29\": day out of range"},
      {"2024-13-01", "day \"2024-13-01\": month out of range"},
      {"2024-1-5", "day \"2024-1-5\": expected YYYY-MM-DD"},
      {"", "day \"\": expected YYYY-MM-DD"},
      {"2024/01/05", "day \"2024/01/05\": expected YYYY-MM-DD"},
      {"2024-01-05x", "day \"2024-01-05x\": expected YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    const auto d = ParseDay(c.input);
    ASSERT_FALSE(d) << c.input;
    EXPECT_EQ(d.error().message(), c.want);
  }
}

TEST(Time, CivilDayArithmetic) {
  for (std::int64_t d : {-800000LL, -1LL, 0LL, 19782LL, 2932896LL}) {
    EXPECT_EQ(platform::DaysFromCivil(platform::CivilFromDays(d)), d);
  }
  // A round trip alone would also pass if both functions were off by the same amount; this fixed
  // value rules that out. It is the day after 19782, which is 29 February 2024.
  EXPECT_EQ(platform::DaysFromCivil({2024, 3, 1}), 19783);
}

}  // namespace
