#include "pop/count.h"

#include "pop/judge.h"
#include "pop/vocabulary.h"

namespace pop {

namespace {

bool kept(const Event& e) {
  if (e.Kind == "play" || e.Kind == "tamper" || e.Kind == "mode_change") return true;
  return e.Kind == "reject" && IsRefusalCode(e.Code);
}

platform::Instant hourOf(const platform::Instant& t) {
  std::int64_t s = t.seconds % 3600;
  if (s < 0) s += 3600;
  return platform::Instant{t.seconds - s, 0};
}

}  // namespace

Play PlayOf(const Event& e) {
  Play p;
  p.Seq = e.Seq;
  p.PlayID = e.PlayID;
  p.ApprovalNumber = e.ApprovalNumber;
  p.Slot = e.Slot;
  p.MediaSHA256 = e.MediaSHA256;
  p.Start = e.Start;
  p.End = e.End;
  p.DurationMS = e.DurationMS;
  p.Structure = e.Structure;
  if (e.Screen) p.Power = e.Screen->Power;
  return p;
}

CountResult Count(const Batch& batch, const CountContext& ctx) {
  static const Register kNoApprovals;
  CountResult r;
  std::int64_t last = 0;
  std::int64_t mark = ctx.MarkBefore;
  for (const Event& e : batch.Events) {
    if (!kept(e)) {
      ++r.Ignored;
      continue;
    }
    const bool numbered = e.Seq >= 1;
    const bool play = e.Kind == "play";
    if (numbered && e.Seq <= last) {  // repeated or out of order
      ++r.Ignored;
      continue;
    }
    if (play && !numbered) {
      ++r.Ignored;
      continue;
    }
    if (numbered) {
      last = e.Seq;
      if (e.Seq <= mark) {
        ++r.AtOrBelowMark;
        continue;
      }
    }
    if (play) {
      const Verdict v = Judge(ctx.Received, "", "", kNoApprovals, ctx.Strict, PlayOf(e));
      if (!v.Reject.empty()) {
        ++r.Ignored;
        continue;
      }
      if (v.Counts) ++r.Totals[HourApproval{hourOf(v.End), v.ApprovalNumber}];
    } else if (!platform::ParseRFC3339(e.At)) {
      ++r.Ignored;
      continue;
    }
    if (numbered) mark = e.Seq;
    ++r.Accepted;
  }
  return r;
}

}  // namespace pop
