/*
 * Judges a play in two stages. FirstRejection applies the rules that make a record no play at all
 * and stops at the first that fails; it also yields the parsed times. Judge runs it first, then
 * gathers every fault of a surviving play by comparing it with the register entry, the expected
 * structure and the receipt time. Faults never clear the counting flags, which depend on slot and
 * duration alone.
 */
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

// Whole milliseconds from `from` to `to`, truncated toward zero; `to` is not
// before `from`. Instants lie within years 0000 to 9999, so the result fits.
std::int64_t millisBetween(const Instant& from, const Instant& to) {
  // Borrows a second when the nanoseconds go negative: from 1.9 s to 3.1 s gives 2 s and
  // -800,000,000 ns, then 1 s and 200,000,000 ns, so 1200 ms.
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

const char* FirstRejection(const Instant& now, bool strict, const PlayFacts& play, Instant& start, Instant& end) {
  // The first rule that applies decides.
  if (!play.Slot.empty() && play.Slot != "emergency" && play.Slot != "gov") return kKindUnknown;
  // Reserved slots skip this check, so their approval number may hold anything.
  if (play.Slot.empty() && !IsApprovalNumber(play.ApprovalNumber)) return kApprovalNumberInvalid;
  if (strict && play.MediaSHA256.empty()) return kMediaSHA256Invalid;
  // A digest that is present must be well formed even when not strict; strictness only forbids
  // leaving it out.
  if (!play.MediaSHA256.empty() && !IsDigestHex(play.MediaSHA256)) return kMediaSHA256Invalid;
  const platform::Result<Instant> started = platform::ParseRFC3339(play.Start);
  const platform::Result<Instant> ended = platform::ParseRFC3339(play.End);
  if (!started || !ended || play.DurationMS < 0) return kTimeInvalid;
  if (*ended < *started) return kEndBeforeStart;
  // Both time limits are inclusive: an end exactly five minutes ahead, or exactly 35 days old, is
  // still accepted.
  if (*ended > now.PlusSeconds(kFutureSeconds)) return kTimeInFuture;
  if (*ended < now.PlusSeconds(-kMaxAgeSeconds)) return kTooOld;
  // The outputs are written only on success, so a caller must not read them after a rejection.
  start = *started;
  end = *ended;
  return nullptr;
}

Verdict Judge(const Instant& now, const std::string& structure, const std::string& expectedStructure,
              const Register& reg, bool strict, const Play& play) {
  Instant start, end;
  const PlayFacts facts{play.Slot, play.ApprovalNumber, play.MediaSHA256, play.Start, play.End, play.DurationMS};
  if (const char* reason = FirstRejection(now, strict, facts, start, end)) return rejected(play, reason);

  // Fault stage: a valid play, with whatever faults it has.
  Verdict v;
  v.Slot = play.Slot;
  v.ApprovalNumber = play.ApprovalNumber;
  v.End = end;
  v.Counts = play.Slot.empty() && play.DurationMS >= kMinPlayMS;
  v.SlotCounts = !play.Slot.empty() && play.DurationMS >= kMinPlayMS;

  // Stays 0 for reserved slots, unknown approvals and approvals without a media duration;
  // completeness then falls back to the minimum play length.
  std::int64_t expectedMS = 0;
  if (play.Slot.empty()) {
    const auto found = reg.find(play.ApprovalNumber);
    if (found == reg.end()) {
      v.Reasons.emplace_back(kApprovalUnknown);
    } else {
      const Approval& a = found->second;
      if (!a.Structures.contains(structure)) v.Reasons.emplace_back(kApprovalNotForStructure);
      // The day of the start decides, so a play running past midnight on the last valid day is
      // still inside. Dates written YYYY-MM-DD compare correctly as plain strings.
      const std::string day = platform::FormatDay(tz::DayOf(start));
      if (day < a.ValidFrom || day > a.ValidUntil || (a.SignedAt && start < *a.SignedAt))
        v.Reasons.emplace_back(kApprovalOutsideValidity);
      // A play starting at the very instant of revocation is already at fault; one that began
      // earlier is not, even if it ended later.
      if (a.RevokedAt && !(start < *a.RevokedAt)) v.Reasons.emplace_back(kRevokedAtTime);
      if (!play.MediaSHA256.empty() && !a.MediaSHA256.empty() && play.MediaSHA256 != a.MediaSHA256)
        v.Reasons.emplace_back(kMediaMismatch);
      expectedMS = a.MediaDurationMS;
    }
  }
  if (!play.Structure.empty() && play.Structure != expectedStructure) v.Reasons.emplace_back(kStructureMismatch);
  // Both sides are non-negative here, so the difference cannot overflow.
  const std::int64_t diff = millisBetween(start, end) - play.DurationMS;
  // A span of 10,000 ms reported as 11,000 ms differs by -1000 and passes; 11,001 ms is a
  // mismatch.
  if (diff > kDurationToleranceMS || diff < -kDurationToleranceMS) v.Reasons.emplace_back(kDurationMismatch);
  if (end < now.PlusSeconds(-kLateSeconds)) v.Reasons.emplace_back(kLate);
  if (play.Power == "off") {
    v.Reasons.emplace_back(kScreenOff);
    v.ScreenOff = true;
  }
  // For media of 15,000 ms, a play of 14,500 ms is complete and one of 14,499 ms is not.
  v.Complete = expectedMS > 0 ? play.DurationMS >= expectedMS - kShortfallToleranceMS : play.DurationMS >= kMinPlayMS;
  if (!v.Complete) v.Reasons.emplace_back(kIncomplete);
  std::sort(v.Reasons.begin(), v.Reasons.end());
  return v;
}

}  // namespace pop
