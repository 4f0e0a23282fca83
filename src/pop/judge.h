// Judging one play: is it a valid play, and what faults does it have.
//
//   pop::Verdict v = pop::Judge(now, "", "", {}, /*strict=*/false, play);
//   if (!v.Reject.empty()) { /* not a play: v.Reject names why */ }
//   else if (v.Counts) { /* an ordinary play that lasted at least 1000 ms */ }
//
// Judging never fails: a bad record is a verdict with `Reject` set. Calendar
// days are those of Asia/Almaty (tz::Load must have succeeded before a play
// is judged against a register entry).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time.h"

namespace pop {

// A play record, as built from a "play" event.
struct Play {
  std::int64_t Seq = 0;
  std::string PlayID;
  std::string ApprovalNumber;
  std::string Slot;
  std::string MediaSHA256;
  std::string Start;  // RFC 3339
  std::string End;    // RFC 3339
  std::int64_t DurationMS = 0;
  std::string Structure;
  std::string Power;  // the screen's "power"; empty when unknown
};

// The outcome of judging one play. When `Reject` is set only `Reject`, `Slot`
// and `ApprovalNumber` are filled.
struct Verdict {
  std::string Reject;                // empty for a valid play
  std::vector<std::string> Reasons;  // faults of a valid play, ascending byte order
  bool Counts = false;               // ordinary play of at least 1000 ms
  bool Complete = false;             // lasted long enough
  bool SlotCounts = false;           // reserved-slot play of at least 1000 ms
  bool ScreenOff = false;            // the screen reported power "off"
  std::string Slot;
  std::string ApprovalNumber;
  platform::Instant End;  // the play's end (UTC); zero when rejected
};

// What is known of one approval, for judging.
struct Approval {
  std::string ValidFrom;   // YYYY-MM-DD, first day of validity
  std::string ValidUntil;  // YYYY-MM-DD, last day of validity
  std::optional<platform::Instant> SignedAt;
  std::optional<platform::Instant> RevokedAt;
  std::string MediaSHA256;           // or empty
  std::int64_t MediaDurationMS = 0;  // or 0
  std::set<std::string> Structures;
};

// Approvals by approval number.
using Register = std::map<std::string, Approval, std::less<>>;

// Rejection reasons.
inline constexpr char kKindUnknown[] = "kind_unknown";
inline constexpr char kApprovalNumberInvalid[] = "approval_number_invalid";
inline constexpr char kMediaSHA256Invalid[] = "media_sha256_invalid";
inline constexpr char kTimeInvalid[] = "time_invalid";
inline constexpr char kEndBeforeStart[] = "end_before_start";
inline constexpr char kTimeInFuture[] = "time_in_future";
inline constexpr char kTooOld[] = "too_old";
// Faults of a valid play.
inline constexpr char kApprovalUnknown[] = "approval_unknown";
inline constexpr char kApprovalNotForStructure[] = "approval_not_for_structure";
inline constexpr char kApprovalOutsideValidity[] = "approval_outside_validity";
inline constexpr char kRevokedAtTime[] = "revoked_at_time";
inline constexpr char kMediaMismatch[] = "media_mismatch";
inline constexpr char kStructureMismatch[] = "structure_mismatch";
inline constexpr char kDurationMismatch[] = "duration_mismatch";
inline constexpr char kLate[] = "late";
inline constexpr char kScreenOff[] = "screen_off";
inline constexpr char kIncomplete[] = "incomplete";

// What the rejection rules read of a play.
struct PlayFacts {
  std::string_view Slot;
  std::string_view ApprovalNumber;
  std::string_view MediaSHA256;
  std::string_view Start;
  std::string_view End;
  std::int64_t DurationMS = 0;
};

// The least a play counts for: an ordinary play this long or longer counts.
inline constexpr std::int64_t kMinPlayMS = 1000;

// The rejection stage of Judge on its own: the first rejection reason that
// applies, or nullptr for a valid play, whose times are then in `start` and
// `end`. Counting needs no more than this, and it allocates nothing.
const char* FirstRejection(const platform::Instant& now, bool strict, const PlayFacts& play, platform::Instant& start,
                           platform::Instant& end);

// Judges `play` at the instant `now`. `structure` is the structure code the
// approval must list; `expectedStructure` the code the play must name
// whenever it names one; `reg` may be empty; with `strict` every play must
// carry a media digest.
Verdict Judge(const platform::Instant& now, const std::string& structure, const std::string& expectedStructure,
              const Register& reg, bool strict, const Play& play);

}  // namespace pop
