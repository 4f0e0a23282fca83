#include "pop/judge.h"

#include <algorithm>

#include "pop/vocabulary.h"
#include "tz/tz.h"

namespace pop {

using platform::Instant;

namespace {

constexpr std::int64_t kFutureSeconds = std::int64_t{5} * 60;      // clock skew a device may have
constexpr std::int64_t kMaxAgeSeconds = std::int64_t{840} * 3600;  // 35 days
constexpr std::int64_t kLateSeconds = std::int64_t{24} * 3600;     // reported more than a day after the end
constexpr std::int64_t kDurationToleranceMS = 1000;
constexpr std::int64_t kShortfallToleranceMS = 500;
constexpr std::int64_t kMinPlayMS = 1000;

// Whole milliseconds from `from` to `to`, truncated toward zero; `to` is not
// before `from`. Instants lie within years 0000 to 9999, so the result fits.
std::int64_t millisBetween(const Instant& from, const Instant& to) {
  std::int64_t secs = to.seconds - from.seconds;
  std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - from.nanos;
  if (nanos < 0) {
    --secs;
    nanos += 1'000'000'000;
  }
  return secs * 1000 + nanos / 1'000'000;
}

Verdict rejected(const Play& play, const char* reason) {
  Verdict v;
  v.Reject = reason;
  v.Slot = play.Slot;
  v.ApprovalNumber = play.ApprovalNumber;
  return v;
}

}  // namespace

Verdict Judge(const Instant& now, const std::string& structure, const std::string& expectedStructure,
              const Register& reg, bool strict, const Play& play) {
  // Rejection stage: the first rule that applies decides.
  if (!play.Slot.empty() && play.Slot != "emergency" && play.Slot != "gov") return rejected(play, kKindUnknown);
  if (play.Slot.empty() && !IsApprovalNumber(play.ApprovalNumber)) return rejected(play, kApprovalNumberInvalid);
  if (strict && play.MediaSHA256.empty()) return rejected(play, kMediaSHA256Invalid);
  if (!play.MediaSHA256.empty() && !IsDigestHex(play.MediaSHA256)) return rejected(play, kMediaSHA256Invalid);
  const platform::Result<Instant> start = platform::ParseRFC3339(play.Start);
  const platform::Result<Instant> end = platform::ParseRFC3339(play.End);
  if (!start || !end || play.DurationMS < 0) return rejected(play, kTimeInvalid);
  if (*end < *start) return rejected(play, kEndBeforeStart);
  if (*end > now.PlusSeconds(kFutureSeconds)) return rejected(play, kTimeInFuture);
  if (*end < now.PlusSeconds(-kMaxAgeSeconds)) return rejected(play, kTooOld);

  // Fault stage: a valid play, with whatever faults it has.
  Verdict v;
  v.Slot = play.Slot;
  v.ApprovalNumber = play.ApprovalNumber;
  v.End = *end;
  v.Counts = play.Slot.empty() && play.DurationMS >= kMinPlayMS;
  v.SlotCounts = !play.Slot.empty() && play.DurationMS >= kMinPlayMS;

  std::int64_t expectedMS = 0;
  if (play.Slot.empty()) {
    const auto found = reg.find(play.ApprovalNumber);
    if (found == reg.end()) {
      v.Reasons.emplace_back(kApprovalUnknown);
    } else {
      const Approval& a = found->second;
      if (!a.Structures.contains(structure)) v.Reasons.emplace_back(kApprovalNotForStructure);
      const std::string day = platform::FormatDay(tz::DayOf(*start));
      if (day < a.ValidFrom || day > a.ValidUntil || (a.SignedAt && *start < *a.SignedAt))
        v.Reasons.emplace_back(kApprovalOutsideValidity);
      if (a.RevokedAt && !(*start < *a.RevokedAt)) v.Reasons.emplace_back(kRevokedAtTime);
      if (!play.MediaSHA256.empty() && !a.MediaSHA256.empty() && play.MediaSHA256 != a.MediaSHA256)
        v.Reasons.emplace_back(kMediaMismatch);
      expectedMS = a.MediaDurationMS;
    }
  }
  if (!play.Structure.empty() && play.Structure != expectedStructure) v.Reasons.emplace_back(kStructureMismatch);
  // Both sides are non-negative here, so the difference cannot overflow.
  const std::int64_t diff = millisBetween(*start, *end) - play.DurationMS;
  if (diff > kDurationToleranceMS || diff < -kDurationToleranceMS) v.Reasons.emplace_back(kDurationMismatch);
  if (*end < now.PlusSeconds(-kLateSeconds)) v.Reasons.emplace_back(kLate);
  if (play.Power == "off") {
    v.Reasons.emplace_back(kScreenOff);
    v.ScreenOff = true;
  }
  v.Complete = expectedMS > 0 ? play.DurationMS >= expectedMS - kShortfallToleranceMS : play.DurationMS >= kMinPlayMS;
  if (!v.Complete) v.Reasons.emplace_back(kIncomplete);
  std::sort(v.Reasons.begin(), v.Reasons.end());
  return v;
}

}  // namespace pop
