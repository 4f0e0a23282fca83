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
  ::pop::Totals Totals;                 // plays per hour and approval
  std::int64_t Accepted = 0;      // events accepted
  std::int64_t AtOrBelowMark = 0; // events numbered at or below the mark
  std::int64_t Ignored = 0;       // events dropped
};

// The play record that judging sees for a "play" event.
Play PlayOf(const Event& e);

// Counts the batch. Never fails: a bad event is ignored and counted as such.
CountResult Count(const Batch& batch, const CountContext& ctx);

}  // namespace pop
