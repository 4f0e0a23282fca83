#include "pop/count.h"

#include <optional>
#include <vector>

#include "json/runs.h"

#include "pop/judge.h"
#include "pop/plain_body.h"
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

Assessed Assess(const Event& e, const CountContext& ctx) {
  Assessed a;
  a.kept = kept(e);
  if (!a.kept) return a;
  a.play = e.Kind == "play";
  a.seq = e.Seq;
  if (a.play) {
    // Only the rejection stage decides what counts; the faults of a valid
    // play are not needed here.
    platform::Instant start, end;
    const PlayFacts play{e.Slot, e.ApprovalNumber, e.MediaSHA256, e.Start, e.End, e.DurationMS};
    a.valid = FirstRejection(ctx.Received, ctx.Strict, play, start, end) == nullptr;
    a.counts = a.valid && e.Slot.empty() && e.DurationMS >= kMinPlayMS;
    if (a.counts) a.key = HourApproval{hourOf(end), e.ApprovalNumber};
  } else {
    a.valid = platform::ParseRFC3339(e.At).has_value();
  }
  return a;
}

void Counter::Add(const Assessed& a) {
  if (!a.kept) {
    ++r_.Ignored;
    return;
  }
  const bool numbered = a.seq >= 1;
  if (numbered && a.seq <= last_) {  // repeated or out of order
    ++r_.Ignored;
    return;
  }
  if (a.play && !numbered) {
    ++r_.Ignored;
    return;
  }
  if (numbered) {
    last_ = a.seq;
    if (a.seq <= mark_) {
      ++r_.AtOrBelowMark;
      return;
    }
  }
  if (!a.valid) {
    ++r_.Ignored;
    return;
  }
  if (a.counts) ++r_.Totals[a.key];
  if (numbered) mark_ = a.seq;
  ++r_.Accepted;
}

CountResult Count(const Batch& batch, const CountContext& ctx) {
  Counter counter(ctx.MarkBefore);
  for (const Event& e : batch.Events) counter.Add(Assess(e, ctx));
  return std::move(counter.result());
}

namespace {

// Events are read and assessed in runs of this many, each run on some worker.
constexpr std::size_t kEventsPerRun = 4096;

// Bodies up to this size are read in one pass when they are plain. A larger
// one is read in full, its events spread over the cores, which is faster for
// a single large body than one pass on one core.
constexpr std::size_t kPlainBodyLimit = std::size_t{8} << 20;

struct AssessedRun {
  platform::Status status;
  std::vector<Assessed> events;
};

AssessedRun assessRun(json::ItemIterator item, std::size_t count, const json::Where& where, const CountContext& ctx) {
  AssessedRun run;
  run.events.reserve(count);
  EventReader reader;
  for (std::size_t i = 0; i < count; ++i, ++item) {
    platform::Result<const Event*> e = reader.Read(*item, where);
    if (!e) {
      run.status = std::unexpected(std::move(e).error());
      return run;
    }
    run.events.push_back(Assess(**e, ctx));
  }
  return run;
}

// The runs are assessed on every usable core and counted in order; the
// first failing event is the one a plain loop would meet first.
platform::Status countEvents(const json::Value& list, const json::Where& where, const CountContext& ctx,
                             Counter& counter) {
  if (list.kind != json::Kind::kArray)
    return std::unexpected(json::TypeError(json::KindName(list.kind), where, "[]pop.Event"));
  counter.Restart();
  return json::ReadRuns<AssessedRun>(
      list, kEventsPerRun, [](std::size_t) {},
      [&](json::ItemIterator first, std::size_t count) { return assessRun(first, count, where, ctx); },
      [&](AssessedRun&& run) {
        for (const Assessed& a : run.events) counter.Add(a);
      });
}

}  // namespace

platform::Result<CountResult> CountBody(std::string_view body, const CountContext& ctx) {
  if (body.size() <= kPlainBodyLimit) {
    if (std::optional<CountResult> counted = CountPlainBody(body, ctx)) return std::move(*counted);
  }
  return CountBodyInFull(body, ctx);
}

platform::Result<CountResult> CountBodyInFull(std::string_view body, const CountContext& ctx) {
  Counter counter(ctx.MarkBefore);
  json::Field events{
      "events",
      [&](const json::Value& list, const json::Where& where) { return countEvents(list, where, ctx, counter); },
      [&counter] { counter.Restart(); }};
  VV_RETURN_IF_ERROR(ParseBatchWith(body, std::move(events)));
  return std::move(counter.result());
}

}  // namespace pop
