// The zone Asia/Almaty, from zone data compiled into the program.
//
//   VV_RETURN_IF_ERROR(tz::Load());            // once, at start
//   platform::CivilDay d = tz::DayOf(instant);  // the calendar day in Almaty
//   platform::Instant t = tz::StartOfDay(d);    // 00:00 Almaty time of that day
//
// Almaty moved from UTC+6 to UTC+5 on 2024-03-01; the zone data, not a fixed
// offset, decides every conversion.
#pragma once

#include "platform/error.h"
#include "platform/time.h"

namespace tz {

// Loads the zone; an error names what went wrong. Safe to call again.
platform::Status Load();

// The calendar day in Almaty at the instant. Requires a successful Load.
platform::CivilDay DayOf(const platform::Instant& t);

// The first instant of the day in Almaty.
platform::Instant StartOfDay(const platform::CivilDay& day);

// The offset from UTC in seconds at the instant (18000 or 21600 nowadays).
int OffsetAt(const platform::Instant& t);

}  // namespace tz
