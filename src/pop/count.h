// Counting the plays of a batch per UTC hour and approval number.
//
//   pop::CountContext ctx{.Received = receivedAt, .MarkBefore = 0, .Strict = true};
//   pop::CountResult r = pop::Count(batch, ctx);
//   for (const auto& [key, plays] : r.Totals) { /* key.Hour, key.Approval */ }
//
// Events are walked in their order. Repeated or out-of-order event numbers
// are dropped, events numbered at or below the mark were counted with an
// earlier batch, and each play is judged at the receipt instant; only
// ordinary plays of at least one second that pass judging are totalled.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/time.h"
#include "pop/batch.h"
#include "pop/judge.h"

namespace pop {

// The key of the totals: the start of a UTC hour and an approval number.
struct HourApproval {
  platform::Instant Hour;
  std::string Approval;

  auto operator<=>(const HourApproval&) const = default;
  bool operator==(const HourApproval&) const = default;
};

// Plays per hour and approval; no entry holds zero.
using Totals = std::map<HourApproval, std::int64_t>;

struct CountContext {
  platform::Instant Received;   // when the service received the batch
  std::int64_t MarkBefore = 0;  // events numbered up to this were counted before
  bool Strict = false;          // every play must carry a media digest
};

struct CountResult {
  ::pop::Totals Totals;            // plays per hour and approval
  std::int64_t Accepted = 0;       // events accepted
  std::int64_t AtOrBelowMark = 0;  // events numbered at or below the mark
  std::int64_t Ignored = 0;        // events dropped

  bool operator==(const CountResult&) const = default;
};

// What counting needs of one event, worked out from the event alone, so
// that events can be assessed on any thread and then counted in order.
struct Assessed {
  bool kept = false;  // a kind that counting looks at
  bool play = false;
  std::int64_t seq = 0;
  bool valid = false;   // a play that judging accepts, or another event with a readable time
  bool counts = false;  // a play that adds one to `key`
  HourApproval key;
};
Assessed Assess(const Event& e, const CountContext& ctx);

// Counts assessed events in their order: numbering, the mark and totals.
class Counter {
 public:
  explicit Counter(std::int64_t markBefore) : markBefore_(markBefore), mark_(markBefore) {}
  void Add(const Assessed& a);
  // Back to no events, as when a batch's "events" is given again.
  void Restart() { *this = Counter(markBefore_); }
  CountResult& result() { return r_; }

 private:
  std::int64_t markBefore_;
  std::int64_t last_ = 0;
  std::int64_t mark_;
  CountResult r_;
};

// Counts the batch. Never fails: a bad event is ignored and counted as such.
CountResult Count(const Batch& batch, const CountContext& ctx);

// Reads a batch body and counts its events as they are read, without keeping
// them: the result and the errors of ParseBatch followed by Count. A body in
// the plain shape devices write is read in one pass (pop/plain_body.h);
// any other, and any large one, in full.
platform::Result<CountResult> CountBody(std::string_view body, const CountContext& ctx);
// The same, always reading the body in full: its tree first, then its
// events, on every usable core.
platform::Result<CountResult> CountBodyInFull(std::string_view body, const CountContext& ctx);

}  // namespace pop
