/*
 * Copies seconds and nanoseconds from the platform's instant into the library's own; text that
 * does not parse gives nullopt.
 */
#include "platform/time.h"
#include "velmo/verify.h"

namespace velmo {

Instant Instant::Now() {
  const platform::Instant now = platform::Instant::Now();
  return Instant{now.seconds, now.nanos};
}

std::optional<Instant> Instant::Parse(std::string_view rfc3339) {
  auto at = platform::ParseRFC3339(rfc3339);
  if (!at) return std::nullopt;
  return Instant{at->seconds, at->nanos};
}

}  // namespace velmo
