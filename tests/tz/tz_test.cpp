/*
 * Checks tz's offsets, day starts and day lookup on both sides of the 2024 change from UTC+6 to
 * UTC+5. The fixture loads the zone once, before the first test.
 */
#include "tz/tz.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class Almaty : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The zone must come from the program itself, never from the machine.
    setenv("TZDIR", "/nonexistent-zoneinfo", 1);
    setenv("TZ", "UTC", 1);
    ASSERT_TRUE(tz::Load());
  }
};

// The parse result is dereferenced unchecked, so pass only valid RFC 3339 text.
platform::Instant At(const char* text) { return *platform::ParseRFC3339(text); }

TEST_F(Almaty, OffsetMovedFromSixToFiveHoursOnFirstOfMarch2024) {
  EXPECT_EQ(tz::OffsetAt(At("2024-02-29T17:59:59Z")), 6 * 3600);
  EXPECT_EQ(tz::OffsetAt(At("2024-02-29T18:00:00Z")), 5 * 3600);
  // 29 February lasts 25 hours, from 18:00Z on the 28th to 19:00Z on the 29th, because clocks went
  // back from midnight to 23:00.
  EXPECT_EQ(tz::StartOfDay({2024, 2, 29}), At("2024-02-28T18:00:00Z"));
  EXPECT_EQ(tz::StartOfDay({2024, 3, 1}), At("2024-02-29T19:00:00Z"));
  EXPECT_EQ(tz::StartOfDay({2024, 3, 2}), At("2024-03-01T19:00:00Z"));
  EXPECT_EQ(tz::StartOfDay({2023, 6, 10}), At("2023-06-09T18:00:00Z"));
}

TEST_F(Almaty, DayOfAnInstant) {
  // At UTC+5, 18:59:59Z is 23:59:59 local, the last second of the 9th.
  EXPECT_EQ(tz::DayOf(At("2024-06-09T18:59:59Z")), (platform::CivilDay{2024, 6, 9}));
  EXPECT_EQ(tz::DayOf(At("2024-06-09T19:00:00Z")), (platform::CivilDay{2024, 6, 10}));
  EXPECT_EQ(tz::DayOf(At("2023-06-09T18:00:00Z")), (platform::CivilDay{2023, 6, 10}));
  EXPECT_EQ(tz::DayOf(At("2023-06-09T17:59:59Z")), (platform::CivilDay{2023, 6, 9}));
}

}  // namespace
