/*
 * Checks pop::Judge, which either rejects a play with a single code or accepts it with sorted
 * reasons and flags for whether it counts and is complete. Most tests are tables: each row edits a
 * fresh copy of one valid play, and JudgeTest::run judges it and compares the verdict. The first
 * tables run without a register, so ordinary plays carry approval_unknown. Later ones use a
 * register entry and edit copies of it to reach the rules on validity days, signing, revocation
 * and media. Time zone data is loaded once for the suite, because validity days are days in
 * Almaty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/time.h"
#include "pop/judge.h"
#include "tz/tz.h"

namespace {

using platform::Instant;

// Reports a bad literal with its text and carries on with a default Instant; an ASSERT cannot be
// used in a function that returns a value.
Instant at(const char* text) {
  platform::Result<Instant> t = platform::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Instant{});
}

// Passed to Judge as the present, which turns its limits into exact instants: 12:05:00Z for five
// minutes ahead, 12:00Z on 9 June for a day back and 12:00Z on 6 May for 35 days back.
const Instant kNow = at("2024-06-10T12:00:00Z");
const std::string kDigest(64, 'a');

// An ordinary, valid 15-second play that ended two hours before kNow.
pop::Play basePlay() {
  // Digest, slot, structure and screen power are left at their defaults; a case sets them when it
  // needs them.
  pop::Play p;
  p.Seq = 1;
  p.PlayID = "p-1";
  p.ApprovalNumber = "VLX-2024-000001";
  p.Start = "2024-06-10T10:00:00Z";
  p.End = "2024-06-10T10:00:15Z";
  p.DurationMS = 15000;
  return p;
}

// Valid through June 2024 at ST-1, with the same 15000 ms as basePlay. SignedAt and RevokedAt are
// not set, so signing and revocation raise no fault until a test sets them.
pop::Approval baseApproval() {
  pop::Approval a;
  a.ValidFrom = "2024-06-01";
  a.ValidUntil = "2024-06-30";
  a.MediaSHA256 = kDigest;
  a.MediaDurationMS = 15000;
  a.Structures = {"ST-1"};
  return a;
}

// One row of a table. `play` edits the base play, or is null to judge it unchanged. When `reject`
// is set, run does not look at reasons, counts or complete. Rows are filled by position, so one
// that needs `strict` has to spell out the fields before it.
struct Case {
  const char* name;
  std::function<void(pop::Play&)> play;
  std::string reject = {};
  std::vector<std::string> reasons = {};
  bool counts = true;
  bool complete = true;
  bool strict = false;
};

// Without a register every ordinary play is an unknown approval.
const std::vector<std::string> kUnknown = {"approval_unknown"};

class JudgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tz::Load().has_value()); }

  static void run(const std::vector<Case>& cases, const pop::Register& reg = {}, const std::string& structure = "",
                  const std::string& expected = "") {
    for (const Case& c : cases) {
      // The checks below are shared by all rows, so a failure needs the row's name to be found.
      SCOPED_TRACE(c.name);
      pop::Play p = basePlay();
      if (c.play) c.play(p);
      const pop::Verdict v = pop::Judge(kNow, structure, expected, reg, c.strict, p);
      EXPECT_EQ(v.Reject, c.reject);
      // Slot and approval number are carried into the verdict even when the play is rejected, so
      // they are checked before the two outcomes part.
      EXPECT_EQ(v.Slot, p.Slot);
      EXPECT_EQ(v.ApprovalNumber, p.ApprovalNumber);
      // A rejection carries no findings: no reasons, the flags off, and End at its default even
      // where the play's end could be read, as with too_old.
      if (!c.reject.empty()) {
        EXPECT_TRUE(v.Reasons.empty());
        EXPECT_FALSE(v.Counts || v.Complete || v.SlotCounts || v.ScreenOff);
        EXPECT_EQ(v.End, Instant{});
        continue;
      }
      EXPECT_EQ(v.Reasons, c.reasons);
      EXPECT_EQ(v.Counts, c.counts);
      EXPECT_EQ(v.Complete, c.complete);
      EXPECT_EQ(v.End, at(p.End.c_str()));
    }
  }
};

// Some rows break two rules at once to fix the order of the checks: the slot comes before the
// approval number, and the digest before the times. Limits are tested on both sides, and a play
// exactly on the limit is still accepted.
TEST_F(JudgeTest, RejectionRulesAndTheirBoundaries) {
  run({
      {"a valid play", nullptr, "", kUnknown},
      {"slot with a capital", [](pop::Play& p) { p.Slot = "Emergency"; }, "kind_unknown"},
      {"unknown slot before a bad number",
       [](pop::Play& p) {
         p.Slot = "ads";
         p.ApprovalNumber = "x";
       },
       "kind_unknown"},
      {"lower-case approval number", [](pop::Play& p) { p.ApprovalNumber = "vlx-2024-000001"; },
       "approval_number_invalid"},
      {"empty approval number", [](pop::Play& p) { p.ApprovalNumber = ""; }, "approval_number_invalid"},
      {"strict without a digest", nullptr, "media_sha256_invalid", {}, true, true, true},
      {"strict with a digest", [](pop::Play& p) { p.MediaSHA256 = kDigest; }, "", kUnknown, true, true, true},
      {"digest in capitals", [](pop::Play& p) { p.MediaSHA256 = std::string(64, 'A'); }, "media_sha256_invalid"},
      {"digest of 63 characters", [](pop::Play& p) { p.MediaSHA256 = std::string(63, 'a'); }, "media_sha256_invalid"},
      {"bad digest before bad times",
       [](pop::Play& p) {
         p.MediaSHA256 = "zz";
         p.Start = "";
       },
       "media_sha256_invalid"},
      {"start without seconds", [](pop::Play& p) { p.Start = "2024-06-10T10:00Z"; }, "time_invalid"},
      {"end without a zone", [](pop::Play& p) { p.End = "2024-06-10T10:00:15"; }, "time_invalid"},
      {"end with a lower-case z", [](pop::Play& p) { p.End = "2024-06-10T10:00:15z"; }, "time_invalid"},
      {"negative duration", [](pop::Play& p) { p.DurationMS = -1; }, "time_invalid"},
      {"end before start", [](pop::Play& p) { p.End = "2024-06-10T09:59:59.999Z"; }, "end_before_start"},
      {"end equal to start",
       [](pop::Play& p) {
         // An end equal to the start passes the order check, but 0 ms is too short, so the play is
         // accepted as incomplete and does not count.
         p.End = p.Start;
         p.DurationMS = 0;
       },
       "",
       {"approval_unknown", "incomplete"},
       false,
       false},
      {"end five minutes ahead",
       [](pop::Play& p) {
         // Start stays at 10:00:00Z, so the play lasts 2 hours and 5 minutes, or 7500 seconds.
         // Without the matching DurationMS the row would also get duration_mismatch.
         p.End = "2024-06-10T12:05:00Z";
         p.DurationMS = 7500000;
       },
       "", kUnknown},
      {"end five minutes and a second ahead", [](pop::Play& p) { p.End = "2024-06-10T12:05:01Z"; }, "time_in_future"},
      {"end ahead by a nanosecond past the limit", [](pop::Play& p) { p.End = "2024-06-10T12:05:00.000000001Z"; },
       "time_in_future"},
      {"end ahead, written with an offset", [](pop::Play& p) { p.End = "2024-06-10T17:05:01+05:00"; },
       "time_in_future"},
      {"end exactly 35 days ago",
       [](pop::Play& p) {
         // This end is the oldest one accepted, and it is marked late because it is more than a
         // day old.
         p.Start = "2024-05-06T11:59:45Z";
         p.End = "2024-05-06T12:00:00Z";
       },
       "",
       {"approval_unknown", "late"}},
      {"end 35 days and a second ago",
       [](pop::Play& p) {
         // The whole play moves back by a second, so its length stays at 15 seconds and only its
         // age changes.
         p.Start = "2024-05-06T11:59:44Z";
         p.End = "2024-05-06T11:59:59Z";
       },
       "too_old"},
  });
}

// No row here is rejected: `reject` is empty throughout, and what is wrong with a play shows up as
// reasons. A reason alone does not stop a play from counting; the rows that do not count are the
// 999 ms one and the slot plays.
TEST_F(JudgeTest, FaultsOfValidPlays) {
  run({
      {"end exactly a day ago",
       [](pop::Play& p) {
         // Exactly 24 hours old is not late yet; one second more, in the next row, is.
         p.Start = "2024-06-09T11:59:45Z";
         p.End = "2024-06-09T12:00:00Z";
       },
       "", kUnknown},
      {"end a day and a second ago",
       [](pop::Play& p) {
         p.Start = "2024-06-09T11:59:44Z";
         p.End = "2024-06-09T11:59:59Z";
       },
       "",
       {"approval_unknown", "late"}},
      {"duration 1000 ms short of the times", [](pop::Play& p) { p.DurationMS = 14000; }, "", kUnknown},
      {"duration 1001 ms short of the times",
       [](pop::Play& p) { p.DurationMS = 13999; },
       "",
       {"approval_unknown", "duration_mismatch"}},
      {"duration 1000 ms over the times", [](pop::Play& p) { p.DurationMS = 16000; }, "", kUnknown},
      {"duration 1001 ms over the times",
       [](pop::Play& p) { p.DurationMS = 16001; },
       "",
       {"approval_unknown", "duration_mismatch"}},
      {"times apart by a fraction, truncated to whole ms",
       [](pop::Play& p) {
         // The cut decides this row: 15999 - 14999 = 1000 is within the tolerance, while rounding
         // up to 16000 would give 1001 and a mismatch.
         p.Start = "2024-06-10T10:00:00.0009Z";
         p.End = "2024-06-10T10:00:16.0008Z";  // 15999.9 ms, taken as 15999
         p.DurationMS = 14999;
       },
       "", kUnknown},
      {"fractional times one ms further apart",
       [](pop::Play& p) {
         // Both fractions are now equal, so nothing is cut off, and 16000 - 14999 = 1001 is past
         // the tolerance.
         p.Start = "2024-06-10T10:00:00.0009Z";
         p.End = "2024-06-10T10:00:16.0009Z";  // 16000 ms
         p.DurationMS = 14999;
       },
       "",
       {"approval_unknown", "duration_mismatch"}},
      {"999 ms",
       [](pop::Play& p) {
         // One millisecond under the shortest play that counts. No media length is known without a
         // register entry, so the 1000 ms minimum also decides whether the play is complete.
         p.End = "2024-06-10T10:00:00.999Z";
         p.DurationMS = 999;
       },
       "",
       {"approval_unknown", "incomplete"},
       false,
       false},
      {"1000 ms",
       [](pop::Play& p) {
         p.End = "2024-06-10T10:00:01Z";
         p.DurationMS = 1000;
       },
       "", kUnknown},
      {"screen off", [](pop::Play& p) { p.Power = "off"; }, "", {"approval_unknown", "screen_off"}},
      {"screen Off is not off", [](pop::Play& p) { p.Power = "Off"; }, "", kUnknown},
      {"reasons sorted",
       [](pop::Play& p) {
         // Two days old with the screen off. Reasons are compared as a list, so their alphabetical
         // order is part of the result.
         p.Start = "2024-06-08T10:00:00Z";
         p.End = "2024-06-08T10:00:15Z";
         p.Power = "off";
       },
       "",
       {"approval_unknown", "late", "screen_off"}},
      {"structure named without an expected one",
       [](pop::Play& p) { p.Structure = "ST-1"; },
       "",
       {"approval_unknown", "structure_mismatch"}},
      {"gov slot without an approval number, 1000 ms",
       [](pop::Play& p) {
         // A slot play is not looked up in the register, so approval_unknown is absent. It is
         // complete, yet Counts stays false, because slot plays are counted in SlotCounts.
         p.Slot = "gov";
         p.ApprovalNumber = "";
         p.End = "2024-06-10T10:00:01Z";
         p.DurationMS = 1000;
       },
       "",
       {},
       false,
       true},
      {"emergency slot with a bad approval number",
       [](pop::Play& p) {
         // With a known slot the form of the approval number is not checked, but the text is still
         // carried into the verdict.
         p.Slot = "emergency";
         p.ApprovalNumber = "whatever";
       },
       "",
       {},
       false,
       true},
  });
}

TEST_F(JudgeTest, SlotPlaysCountInTheirOwnFlag) {
  // run does not check SlotCounts on accepted plays, so it is checked here. The three verdicts
  // build on one play: first a full one, then one cut to 999 ms, then the short one with the
  // screen off.
  pop::Play p = basePlay();
  p.Slot = "gov";
  p.ApprovalNumber = "";
  pop::Verdict v = pop::Judge(kNow, "", "", {}, false, p);
  EXPECT_TRUE(v.SlotCounts);
  EXPECT_FALSE(v.Counts);
  p.End = "2024-06-10T10:00:00.999Z";
  p.DurationMS = 999;
  v = pop::Judge(kNow, "", "", {}, false, p);
  EXPECT_FALSE(v.SlotCounts);
  EXPECT_EQ(v.Reasons, std::vector<std::string>{"incomplete"});
  p.Power = "off";
  v = pop::Judge(kNow, "", "", {}, false, p);
  EXPECT_TRUE(v.ScreenOff);
}

TEST_F(JudgeTest, AgainstARegisterEntry) {
  const pop::Register reg = {{"VLX-2024-000001", baseApproval()}};
  // Edits a copy of the register, so a change made for one group of cases does not leak into the
  // next.
  auto withApproval = [&](std::function<void(pop::Approval&)> change, std::vector<Case> cases) {
    pop::Register r = reg;
    change(r.at("VLX-2024-000001"));
    run(cases, r, "ST-1", "ST-1");
  };
  // The media lasts 15000 ms and may be cut by up to 500, so 14500 is complete and 14499 is not.
  // The latter still counts, being far above 1000 ms: Counts and Complete are separate questions
  // here.
  run(
      {
          {"a play that matches its approval", [](pop::Play& p) { p.MediaSHA256 = kDigest; }, "", {}},
          {"the approval's structure named", [](pop::Play& p) { p.Structure = "ST-1"; }, "", {}},
          {"another structure named", [](pop::Play& p) { p.Structure = "ST-2"; }, "", {"structure_mismatch"}},
          {"other media", [](pop::Play& p) { p.MediaSHA256 = std::string(64, 'b'); }, "", {"media_mismatch"}},
          {"another approval", [](pop::Play& p) { p.ApprovalNumber = "VLX-2024-000002"; }, "", kUnknown},
          {"500 ms short of the media", [](pop::Play& p) { p.DurationMS = 14500; }, "", {}},
          {"501 ms short of the media", [](pop::Play& p) { p.DurationMS = 14499; }, "", {"incomplete"}, true, false},
      },
      reg, "ST-1", "ST-1");
  // The entry lists ST-1 alone. The play names no structure itself, so the one fault comes from
  // judging it at ST-9.
  run({{"approval not for the structure", nullptr, "", {"approval_not_for_structure"}}}, reg, "ST-9", "");

  withApproval([](pop::Approval& a) { a.ValidFrom = "2024-06-10"; },
               {
                   // 19:30Z on the 9th is already the 10th in Almaty (UTC+5).
                   {"start on the first day in Almaty",
                    [](pop::Play& p) {
                      // 19:00Z is midnight at UTC+5, so this play starts at the first instant of
                      // 10 June in Almaty.
                      p.Start = "2024-06-09T19:00:00Z";
                      p.End = "2024-06-09T19:00:15Z";
                    },
                    "",
                    {}},
                   {"start on the day before in Almaty",
                    [](pop::Play& p) {
                      // One second earlier it is 23:59:59 on the 9th in Almaty. The play ends on a
                      // valid day, but the start decides.
                      p.Start = "2024-06-09T18:59:59Z";
                      p.End = "2024-06-09T19:00:14Z";
                    },
                    "",
                    {"approval_outside_validity"}},
               });
  // The second row uses the base play unchanged: 10:00Z on 10 June is 15:00 in Almaty, already
  // past the last day.
  withApproval([](pop::Approval& a) { a.ValidUntil = "2024-06-09"; },
               {
                   {"start on the last day in Almaty",
                    [](pop::Play& p) {
                      // Starts at 23:59:50 on the 9th and ends at 00:00:05 on the 10th, Almaty
                      // time; running past midnight on the last day is no fault.
                      p.Start = "2024-06-09T18:59:50Z";
                      p.End = "2024-06-09T19:00:05Z";
                    },
                    "",
                    {}},
                   {"start after the last day in Almaty", nullptr, "", {"approval_outside_validity"}},
               });
  withApproval(
      [](pop::Approval& a) {
        // The approval is in force for one second: a start at 10:00:00Z is inside and one at
        // 10:00:01Z is outside. The base play runs on past the revocation without a fault, since
        // only its start matters.
        a.SignedAt = at("2024-06-10T10:00:00Z");
        a.RevokedAt = at("2024-06-10T10:00:01Z");
      },
      {
          {"start at the signing, before the revocation", nullptr, "", {}},
          {"start before the signing",
           [](pop::Play& p) {
             // DurationMS grows with the earlier start, so the one fault left is starting a
             // millisecond before the signing.
             p.Start = "2024-06-10T09:59:59.999Z";
             p.DurationMS = 15001;
           },
           "",
           {"approval_outside_validity"}},
          {"start at the revocation",
           [](pop::Play& p) {
             // Starting a second later leaves 14000 ms, which is 1000 short of the media and more
             // than the 500 allowed, hence incomplete beside revoked_at_time.
             p.Start = "2024-06-10T10:00:01Z";
             p.DurationMS = 14000;
           },
           "",
           {"incomplete", "revoked_at_time"},
           true,
           false},
      });
  withApproval(
      [](pop::Approval& a) {
        // With no digest and a length of 0 there is nothing to compare with, so a different digest
        // raises no media_mismatch.
        a.MediaSHA256 = "";
        a.MediaDurationMS = 0;
      },
      {{"other media, approval without media facts",
        [](pop::Play& p) { p.MediaSHA256 = std::string(64, 'b'); },
        "",
        {}}});
}

// Almaty was UTC+6 until 2024-03-01: on 2024-02-29 the day began at 18:00Z
// of the day before, from 2024-03-01 at 19:00Z.
TEST_F(JudgeTest, AlmatyDaysBeforeTheOffsetChange) {
  pop::Register reg = {{"VLX-2024-000001", baseApproval()}};
  // First and last day are the same, so the valid period is exactly 29 February as Almaty counted
  // it.
  reg.at("VLX-2024-000001").ValidFrom = "2024-02-29";
  reg.at("VLX-2024-000001").ValidUntil = "2024-02-29";
  // At this instant the plays that end on 28 February are more than a day old and so late as well;
  // those that end on the 29th at about 19:00Z are not.
  const Instant now = at("2024-03-01T00:00:00Z");
  pop::Play p = basePlay();
  p.Start = "2024-02-28T18:00:00Z";
  p.End = "2024-02-28T18:00:15Z";
  pop::Verdict v = pop::Judge(now, "ST-1", "", reg, false, p);
  EXPECT_EQ(v.Reasons, std::vector<std::string>{"late"});
  // Only Start moves, so the times are 16 seconds apart against 15000 ms. The difference of
  // exactly 1000 ms is still allowed and adds no duration_mismatch.
  p.Start = "2024-02-28T17:59:59Z";
  v = pop::Judge(now, "ST-1", "", reg, false, p);
  EXPECT_EQ(v.Reasons, (std::vector<std::string>{"approval_outside_validity", "late"}));
  // The change came at 18:00Z on the 29th, which then became a day of 25
  // hours: 18:59:59Z is still the 29th (23:59:59 at UTC+5), 19:00Z is 1 March.
  p.Start = "2024-02-29T18:59:59Z";
  p.End = "2024-02-29T19:00:14Z";
  v = pop::Judge(now, "ST-1", "", reg, false, p);
  EXPECT_EQ(v.Reasons, std::vector<std::string>{});
  p.Start = "2024-02-29T19:00:00Z";
  p.End = "2024-02-29T19:00:15Z";
  v = pop::Judge(now, "ST-1", "", reg, false, p);
  EXPECT_EQ(v.Reasons, std::vector<std::string>{"approval_outside_validity"});
}

}  // namespace
