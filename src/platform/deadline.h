// A point in time by which a whole operation must be done, read from the
// monotonic clock, so that a caller can bound several steps (each with a limit
// of its own) by one deadline.
//
//   platform::Deadline d = platform::Deadline::After(std::chrono::seconds(30));
//   for (...) { if (d.Passed()) return platform::Fail(std::string(platform::kDeadlineExceeded)); ... }
#pragma once

#include <chrono>
#include <string_view>

namespace platform {

// A point in time by which a whole operation must be done (the caller's
// deadline). `Passed` and `Remaining` read the monotonic clock.
struct Deadline {
  std::chrono::steady_clock::time_point at;

  static Deadline After(std::chrono::steady_clock::duration d) {
    return Deadline{std::chrono::steady_clock::now() + d};
  }
  bool Passed() const { return std::chrono::steady_clock::now() >= at; }
  std::chrono::milliseconds Remaining() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  }
};

// The message of an operation whose caller's deadline passed.
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";

}  // namespace platform
