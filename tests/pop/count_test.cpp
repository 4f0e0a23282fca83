/*
 * Builds batches by hand, passes them to pop::Count and checks three tallies (accepted, at or
 * below the mark, ignored) and the hourly totals per approval. The helpers make events that are
 * valid by default, so a test changes just the fields it is about. The last two tests start from
 * JSON text: one parses a body and counts it, the other demands that CountBodyInFull and CountBody
 * give the same counts, or the same error message, as ParseBatch followed by Count. The receive
 * time is a constant, so no result depends on the clock.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "platform/time.h"
#include "pop/batch.h"
#include "pop/count.h"

namespace {

using platform::Instant;

// Unwraps the parse result without a check, so pass it well-formed literals only.
Instant at(const char* text) { return platform::ParseRFC3339(text).value(); }

const Instant kReceived = at("2024-06-10T12:00:00Z");
const char kA[] = "VLX-2024-000001";
const char kB[] = "VLX-2024-000002";

// A counted 15-second play of `approval` ending at `end`.
pop::Event play(std::int64_t seq, const char* end = "2024-06-10T10:30:15Z", const char* approval = kA) {
  pop::Event e;
  e.Kind = "play";
  e.Seq = seq;
  e.ApprovalNumber = approval;
  e.End = end;
  platform::Instant t = at(end);
  // Start is derived from End so that the times agree with DurationMS: the default end of
  // 10:30:15Z gives a start of 10:30:00Z and 15000 ms. A test that later changes one of the three
  // has to keep the others in step itself.
  e.Start = platform::FormatUTC(t.PlusSeconds(-15));
  e.DurationMS = 15000;
  return e;
}

// The time goes into At, not into Start and End as it does for a play.
pop::Event other(const char* kind, std::int64_t seq, const char* when = "2024-06-10T10:00:00Z", const char* code = "") {
  pop::Event e;
  e.Kind = kind;
  e.Seq = seq;
  e.At = when;
  e.Code = code;
  return e;
}

// With the default mark of 0 no positive number is at or below the mark, so order and validity
// alone decide the tallies.
pop::CountResult count(std::vector<pop::Event> events, std::int64_t mark = 0, bool strict = false) {
  pop::Batch b;
  b.Schema = "velmo.pop/1";
  b.Events = std::move(events);
  return pop::Count(b, pop::CountContext{kReceived, mark, strict});
}

// A total is keyed by the instant its hour begins, so `hour` must be a full hour; 10:30:00Z would
// match no entry.
pop::HourApproval key(const char* hour, const char* approval = kA) { return {at(hour), approval}; }

// Filled by position in the tests: {3, 0, 1} means three accepted, none at or below the mark and
// one ignored.
struct Tally {
  std::int64_t accepted, atOrBelow, ignored;
};

void expectTally(const pop::CountResult& r, Tally t) {
  EXPECT_EQ(r.Accepted, t.accepted);
  EXPECT_EQ(r.AtOrBelowMark, t.atOrBelow);
  EXPECT_EQ(r.Ignored, t.ignored);
}

TEST(Count, RepeatedAndOutOfOrderNumbersAreIgnored) {
  // The second play(2) repeats the last number seen and is dropped. The three that remain end at
  // the same time, so they share one total.
  pop::CountResult r = count({play(1), play(2), play(2), play(3)});
  expectTally(r, {3, 0, 1});
  EXPECT_EQ(r.Totals, (pop::Totals{{key("2024-06-10T10:00:00Z"), 3}}));

  // 3 after 5 goes backwards. It is above the mark of 0, so it lands in Ignored and not in
  // AtOrBelowMark.
  r = count({play(5), play(3)});
  expectTally(r, {1, 0, 1});
  EXPECT_EQ(r.Totals, (pop::Totals{{key("2024-06-10T10:00:00Z"), 1}}));
}

TEST(Count, TheMark) {
  // The mark itself belongs to the lower side: 9 and 10 give AtOrBelowMark 2, and 11 alone is
  // accepted and totalled.
  pop::CountResult r = count({play(9), play(10), play(11)}, 10);
  expectTally(r, {1, 2, 0});
  EXPECT_EQ(r.Totals, (pop::Totals{{key("2024-06-10T10:00:00Z"), 1}}));

  // An unnumbered tamper is accepted and leaves the mark where it is, so
  // event 12 still counts after it; an unnumbered play is ignored.
  r = count({other("tamper", 0), play(12), play(0), other("mode_change", -4)}, 10);
  // Accepted are the tamper, play 12 and the mode change numbered -4. Neither 0 nor -4 is tallied
  // as below the mark of 10, since numbers under 1 are treated as no number.
  expectTally(r, {3, 0, 1});

  // Only accepted events move the mark; a rejected play moves the last
  // number seen, so the same number again is a repeat.
  pop::Event bad = play(3);
  bad.ApprovalNumber = "nope";
  r = count({play(1), bad, play(3), play(2)});
  // The bad play fails but leaves 3 as the last number seen, so play(3) is a repeat and play(2)
  // goes backwards: three ignored, the bad one included.
  expectTally(r, {1, 0, 3});

  // The mark moves with accepted events: with MarkBefore 0 event 4 after
  // event 5 is out of order, not below the mark.
  r = count({play(5), play(4)});
  expectTally(r, {1, 0, 1});
}

TEST(Count, AnEventBelowTheMarkMovesTheLastNumberSeen) {
  // 8 and 7 are both below 10, yet only 8 is tallied there. 7 comes after 8, so it is out of order
  // and ignored: the order check wins over the mark.
  pop::CountResult r = count({play(8), play(7), play(12)}, 10);
  expectTally(r, {1, 1, 1});
}

TEST(Count, KindsAndRefusalCodes) {
  // Three pass: the refusal with code REVOKED, the tamper numbered 4 and the mode change. Codes
  // and kinds match by exact case, so "revoked" and "PLAY" are ignored, as is the tamper whose
  // time cannot be read. The numbers rise throughout, so order plays no part.
  pop::CountResult r = count({
      other("reject", 1, "2024-06-10T10:00:00Z", "REVOKED"),
      other("reject", 2, "2024-06-10T10:00:00Z", "revoked"),
      other("reject", 3, "2024-06-10T10:00:00Z", "UNKNOWN"),
      other("tamper", 4),
      other("mode_change", 5),
      other("PLAY", 6),
      other("", 7),
      other("tamper", 8, "yesterday"),
  });
  expectTally(r, {3, 0, 5});
  EXPECT_TRUE(r.Totals.empty());
}

TEST(Count, HoursAreUTCHoursOfTheEnd) {
  // An hour includes its first instant and excludes the next hour's. Play 2 starts at 09:59:45Z,
  // so counting by start would put it an hour too early. Play 5 must not be rounded up to 11:00.
  pop::CountResult r = count({
      play(1, "2024-06-10T10:59:59Z"),
      play(2, "2024-06-10T10:00:00Z"),
      play(3, "2024-06-10T11:00:00Z"),
      play(4, "2024-06-10T16:30:00+05:00", kB),  // 11:30Z
      play(5, "2024-06-10T10:59:59.999999999Z"),
  });
  expectTally(r, {5, 0, 0});
  EXPECT_EQ(r.Totals, (pop::Totals{{key("2024-06-10T10:00:00Z"), 3},
                                   {key("2024-06-10T11:00:00Z"), 1},
                                   {key("2024-06-10T11:00:00Z", kB), 1}}));
}

TEST(Count, OnlyCountingPlaysAreTotalled) {
  pop::Event shortPlay = play(1);
  // Start and DurationMS both say 999 ms, so the play is merely short and its times do not
  // contradict its duration.
  shortPlay.Start = "2024-06-10T10:30:14.001Z";
  shortPlay.DurationMS = 999;
  pop::Event slotPlay = play(2);
  // A slot play is accepted without an approval number, but there is no approval to total it
  // under.
  slotPlay.Slot = "gov";
  slotPlay.ApprovalNumber = "";
  pop::Event late = play(3, "2024-06-08T10:00:00Z");  // late and screen off still count
  late.Screen = pop::Screen{"off"};
  // 301 seconds after kReceived, one second more than the five minutes allowed, so this is the
  // ignored play.
  pop::Event future = play(4, "2024-06-10T12:05:01Z");
  pop::CountResult r = count({shortPlay, slotPlay, late, future});
  expectTally(r, {3, 0, 1});
  EXPECT_EQ(r.Totals, (pop::Totals{{key("2024-06-08T10:00:00Z"), 1}}));
}

TEST(Count, StrictNeedsAMediaDigest) {
  // Numbered 2 so that it follows play(1) in order in both runs.
  pop::Event withDigest = play(2);
  withDigest.MediaSHA256 = std::string(64, 'c');
  pop::CountResult r = count({play(1), withDigest}, 0, true);
  expectTally(r, {1, 0, 1});
  r = count({play(1), withDigest}, 0, false);
  expectTally(r, {2, 0, 0});
}

TEST(Count, CountsAParsedBody) {
  platform::Result<pop::Batch> b = pop::ParseBatch(R"({"schema":"velmo.pop/1","events":[
    {"kind":"play","seq":1,"approval_number":"VLX-2024-000001","start":"2024-06-10T10:00:00Z",
     "end":"2024-06-10T10:00:15Z","duration_ms":15000,"screen":null},
    {"kind":"reject","seq":2,"code":"HASH_MISMATCH","at":"2024-06-10T10:01:00Z"},
    {"kind":"play","seq":3,"approval_number":"VLX-2024-000001","start":"2024-06-10T10:05:00Z",
     "end":"2024-06-10T10:05:15Z","duration_ms":15000,"screen":{"power":"on"}}]})");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  pop::CountResult r = pop::Count(*b, {kReceived, 0, false});
  // The refusal is accepted but adds no total, hence three accepted and two plays in the hour.
  expectTally(r, {3, 0, 0});
  EXPECT_EQ(r.Totals, (pop::Totals{{key("2024-06-10T10:00:00Z"), 2}}));
}

// A body read and counted as it is read, in runs of events on several
// threads, gives what reading it whole and counting it gives: numbering
// across the runs' seams, repeated "events", and the first bad event. So does
// CountBody, which reads these plain bodies in one pass.
TEST(CountBody, MatchesParseThenCount) {
  // The minute wraps at 60, so all these plays end in the hour from 10:00Z and the totals differ
  // by approval alone; every third event uses kB. Doubled braces are fmt's way to write a literal
  // one.
  const auto event = [](int i, std::int64_t seq) {
    const int minute = i % 60;
    return fmt::format(R"({{"kind":"play","seq":{},"approval_number":"{}","start":"2024-06-10T10:{:02}:00Z",)"
                       R"("end":"2024-06-10T10:{:02}:15Z","duration_ms":15000}})",
                       seq, i % 3 == 0 ? kB : kA, minute, minute);
  };
  // `edit` returns the text to put in place of event i, or an empty string to keep the ordinary
  // one. Event 4095 is numbered 4096 and event 4096 falls back to 4091.
  const auto body = [&](int n, const std::function<std::string(int)>& edit) {
    std::string text = R"({"schema":"velmo.pop/1","events":[)";
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      const std::string changed = edit(i);
      // Numbers fall back at the seams of the runs, so that ordering across
      // them matters.
      text += changed.empty() ? event(i, i % 4096 == 0 ? i - 5 : i + 1) : changed;
    }
    return text + "]}";
  };
  const auto none = [](int) { return std::string(); };
  struct Case {
    const char* name;
    std::string text;
    std::int64_t mark;
  };
  // In the first case the mark of 100 puts early numbers below it and the fallbacks are out of
  // order, so all three tallies are above zero.
  const Case cases[] = {
      {"many events across runs", body(10000, none), 100},
      {"a reject and a tamper between plays",
       body(9000,
            [](int i) {
              if (i == 4097)
                return std::string(
                    R"({"kind":"reject","seq":4098,"code":"HASH_MISMATCH","at":"2024-06-10T10:01:00Z"})");
              // Wrong in two ways: 7990 is behind 8000, the number of event 7999, and the time
              // cannot be read.
              if (i == 8000) return std::string(R"({"kind":"tamper","seq":7990,"at":"bad"})");
              return std::string();
            }),
       0},
      {"bad events in two runs",
       body(10000,
            [](int i) {
              // Event 5000 comes first in the text, so its error must be the one reported, even if
              // event 9000 is reached sooner on another thread.
              if (i == 9000) return std::string(R"({"kind":1})");
              if (i == 5000) return std::string(R"({"seq":"five"})");
              return std::string();
            }),
       0},
      {"a null event", body(5000, [](int i) { return i == 4500 ? std::string("null") : std::string(); }), 0},
      {"an event not an object", body(5000, [](int i) { return i == 4500 ? std::string("[]") : std::string(); }), 0},
      {"events given twice",
       R"({"schema":"velmo.pop/1","events":[)" + event(1, 1) + "],\"EVENTS\":[" + event(2, 2) + "]}", 0},
      {"events then null", R"({"schema":"velmo.pop/1","events":[)" + event(1, 1) + "],\"events\":null}", 0},
      {"events not a list", R"({"schema":"velmo.pop/1","events":{}})", 0},
      {"another schema", R"({"schema":"velmo.pop/2","events":[]})", 0},
  };
  for (const Case& c : cases) {
    const pop::CountContext ctx{kReceived, c.mark, false};
    // Both outcomes are reduced to text, either the error message or the tallies and totals, so
    // that one comparison covers success and failure.
    std::string whole, streamed;
    if (platform::Result<pop::Batch> b = pop::ParseBatch(c.text); !b) {
      whole = b.error().message();
    } else {
      const pop::CountResult r = pop::Count(*b, ctx);
      whole = fmt::format("{} {} {} {}", r.Accepted, r.AtOrBelowMark, r.Ignored, r.Totals.size());
      for (const auto& [k, n] : r.Totals) whole += fmt::format(" {}:{}", k.Approval, n);
    }
    for (const auto& countBody : {pop::CountBodyInFull, pop::CountBody}) {
      if (platform::Result<pop::CountResult> r = countBody(c.text, ctx); !r) {
        streamed = r.error().message();
      } else {
        streamed = fmt::format("{} {} {} {}", r->Accepted, r->AtOrBelowMark, r->Ignored, r->Totals.size());
        for (const auto& [k, n] : r->Totals) streamed += fmt::format(" {}:{}", k.Approval, n);
      }
      EXPECT_EQ(streamed, whole) << c.name;
    }
  }
}

}  // namespace
