/*
 * Builds small manifests in memory, runs checkLines over them and compares the outcome with the
 * expected figures or the exact error text, so the wording of those messages is pinned here as
 * well. A typical test starts from Base(), puts batches into it, uses Bill to make the one line
 * agree with a given list of evidence entries, and then goes through Lines and Detail to get a
 * result or a readable string. Many tests change the same manifest step by step, so a later check
 * relies on what the earlier steps left in it. The rounding and exclusion helpers in the internal
 * namespace are also called directly for their boundary values.
 */
#include "evidence/lines.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace evidence {
namespace {

// The creation instant of the line is also the cutoff for batches. The default receipt time in
// MakeBatch is twelve hours earlier, so a batch counts unless a test passes its own time.
constexpr std::string_view kCreated = "2024-05-02T00:00:00Z";

// The structure is fixed to S1, the one the line of Base() refers to; a test that needs a foreign
// batch overwrites the field afterwards. The default receipt time has six fraction digits and a Z,
// the form that is accepted as a receipt time.
Batch MakeBatch(std::int64_t id, std::string tier, std::vector<Contribution> contrib,
                std::string received = "2024-05-01T12:00:00.000000Z") {
  Batch b;
  b.ID = id;
  b.Tier = std::move(tier);
  b.Structure = "S1";
  b.ReceivedAt = std::move(received);
  b.Contrib = std::move(contrib);
  return b;
}

// Plays and units are both 64-bit integers next to each other, so the compiler does not notice
// when they are swapped. Units are in thousandths: 3 plays at the default of 1000 make 3000.
Evidence Ev(std::string approval, std::string tier, std::int64_t plays, std::int64_t units, std::string first,
            std::string last) {
  return Evidence{std::move(approval), std::move(tier), plays, units, std::move(first), std::move(last)};
}

// Hours are kept as texts because evidence hours are compared as texts. The last hour of an
// evidence entry still belongs to the window, so an entry from H10 to H11 takes in plays reported
// at H11.
const std::string H10 = "2024-05-01T10:00:00Z";
const std::string H11 = "2024-05-01T11:00:00Z";
const std::string H12 = "2024-05-01T12:00:00Z";

// One structure of format F, one model M of 1000 thousandths a play, every
// tier billable, and one impression line at 2500 tiyn per thousand units.
Manifest Base() {
  Manifest m;
  m.BillableTiers = {"mtls", "signed", "attested", "native"};
  m.Structures = {{"S1", "F"}};
  Model model;
  model.Code = "M";
  // No value per format is set, so this default applies to format F until a test fills ValuesM.
  model.DefaultM = 1000;
  m.Models = {model};
  Line line;
  line.AccrualID = 7;
  line.Kind = "impression";
  line.SourceRef = "R-1";
  line.Structure = "S1";
  line.CreatedAt = std::string(kCreated);
  // One play comes to 1000 * 2500 = 2500000, and with 500000 added and the division by 1000000
  // that is 3 tiyn.
  line.TariffTiyn = 2500;
  line.Model = "M";
  m.Lines = {line};
  return m;
}

// Sets the line's figures to what the evidence entries imply.
void Bill(Manifest& m, std::vector<Evidence> evidence, std::int64_t amount) {
  // Only the first line is billed, and at() throws if the manifest has none. The amount is passed
  // in rather than derived, so a test states its rounded figure itself.
  Line& l = m.Lines.at(0);
  l.Evidence = std::move(evidence);
  // Tests call this repeatedly on one manifest, so the sum has to start from zero. The loop reads
  // l.Evidence because the parameter has already been moved from.
  l.QuantityM = 0;
  for (const Evidence& e : l.Evidence) l.QuantityM += e.UnitsM;
  l.AmountTiyn = amount;
}

// Turns the status and output parameter of checkLines into one value. Each call starts with an
// empty Result, and whatever a failing call had already filled in is dropped here.
platform::Result<Result> Lines(const Manifest& m) {
  Result r;
  platform::Status ok = checkLines(m, r);
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// A success gives the fixed text "passed", so a test that expects an error shows a plain text
// difference when the check unexpectedly goes through.
std::string Detail(const platform::Result<Result>& r) { return r ? "passed" : evidence::Describe(r.error()); }

TEST(CheckLines, RecomputesAnImpressionLine) {
  Manifest m = Base();
  // Two hours of one approval on one tier fold into a single group: 2 + 1 = 3 plays, first hour
  // H10, last hour H11.
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 2}, {H11, "A", 1}})};
  Bill(m, {Ev("A", "mtls", 3, 3000, H10, H11)}, 8);  // (3000 * 2500 + 500000) / 1000000
  platform::Result<Result> r = Lines(m);
  ASSERT_TRUE(r) << Detail(r);
  ASSERT_EQ(r->Lines.size(), 1u);
  const LineResult& lr = r->Lines[0];
  EXPECT_EQ(lr.AccrualID, 7);
  EXPECT_EQ(lr.SourceRef, "R-1");
  EXPECT_EQ(lr.Plays, 3);
  EXPECT_EQ(lr.UnitsM, 3000);
  EXPECT_EQ(lr.AmountTiyn, 8);
  EXPECT_EQ(lr.Note, "");
  EXPECT_TRUE(r->Partial.empty());

  m.Lines[0].AmountTiyn = 9;
  EXPECT_EQ(Detail(Lines(m)), "RECOUNT_MISMATCH: line 7 (R-1): 8 tiyn recomputed at the tariff, the line has 9");
  // The right amount goes back in first, so that the quantity is the only figure left that
  // disagrees.
  m.Lines[0].AmountTiyn = 8;
  m.Lines[0].QuantityM = 3001;
  EXPECT_EQ(Detail(Lines(m)),
            "RECOUNT_MISMATCH: line 7 (R-1): 3000 thousandths of a unit recomputed, the line has 3001");
}

TEST(CheckLines, UsesTheFormatValueOfTheStructure) {
  Manifest m = Base();
  // Only the value for the structure's own format counts: 4 plays * 250 = 1000 units, and the
  // entry for G plays no part.
  m.Models[0].ValuesM = {{"F", 250}, {"G", 9}};
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 4}})};
  Bill(m, {Ev("A", "mtls", 4, 1000, H10, H10)}, 3);  // (1000 * 2500 + 500000) / 1e6 = 3
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
  // A value of 0 for the format is a value, not a fallback to the default.
  m.Models[0].ValuesM = {{"F", 0}};
  // With 0 per play the 4 plays give 0 units, where the default would have given 4000.
  Bill(m, {Ev("A", "mtls", 4, 0, H10, H10)}, 0);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
  // A structure that is not listed has the empty format.
  m.Structures.clear();
  m.Models[0].ValuesM = {{"", 2}};
  Bill(m, {Ev("A", "mtls", 4, 8, H10, H10)}, 0);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
}

// Adjustments and true-ups take their plays and units from the sums of their evidence entries (2 +
// 3 plays, 500 + 700 units) and keep the amount of the line, even a negative one. Neither the
// model, the creation time nor the hours are parsed or looked up, which is why the unusable values
// below do no harm. Such lines pass but are listed in Partial.
TEST(CheckLines, LinesThatAreNotRecomputed) {
  Manifest m = Base();
  m.Lines[0].Kind = "adjustment";
  m.Lines[0].Model = "nowhere";  // never looked up
  m.Lines[0].CreatedAt = "garbage";
  m.Lines[0].Evidence = {Ev("A", "mtls", 2, 500, "bad", "bad"), Ev("B", "x", 3, 700, "", "")};
  m.Lines[0].AmountTiyn = -12;
  Line trueUp = Base().Lines[0];
  trueUp.AccrualID = 8;
  trueUp.SourceRef = "R-2";
  // The kind is still "impression" here, so the flag alone is enough to skip the recomputation.
  trueUp.TrueUp = true;
  trueUp.Model = "nowhere";
  m.Lines.push_back(trueUp);
  platform::Result<Result> r = Lines(m);
  ASSERT_TRUE(r) << Detail(r);
  ASSERT_EQ(r->Lines.size(), 2u);
  EXPECT_EQ(r->Lines[0].Plays, 5);
  EXPECT_EQ(r->Lines[0].UnitsM, 1200);
  EXPECT_EQ(r->Lines[0].AmountTiyn, -12);
  EXPECT_EQ(r->Lines[0].Note, kTrueUpNote);
  const std::vector<std::string> partial = {
      "line 7 (R-1): a true-up line is the difference to earlier lines of its month and is not recomputed here",
      "line 8 (R-2): a true-up line is the difference to earlier lines of its month and is not recomputed here"};
  EXPECT_EQ(r->Partial, partial);
  // "Impression" is not "impression".
  m = Base();
  // The kind is matched by exact case. Were this line recomputed, the unknown model would make it
  // fail as a bad manifest.
  m.Lines[0].Kind = "Impression";
  m.Lines[0].Model = "nowhere";
  EXPECT_TRUE(Lines(m));
}

// A cell is one approval in one hour. Plays are first summed per tier within the cell, then a
// single tier is kept and the others are dropped, not added.
TEST(CheckLines, ChoosesOneTierPerCell) {
  struct Case {
    std::vector<Batch> batches;
    std::vector<Evidence> evidence;
  };
  const Case cases[] = {
      // Equal plays: the lower rank wins.
      {{MakeBatch(1, "signed", {{H10, "A", 5}}), MakeBatch(2, "mtls", {{H10, "A", 5}})},
       {Ev("A", "mtls", 5, 5000, H10, H10)}},
      // More plays win; the other tier's plays are dropped.
      {{MakeBatch(1, "native", {{H10, "A", 5}}), MakeBatch(2, "attested", {{H10, "A", 6}})},
       {Ev("A", "attested", 6, 6000, H10, H10)}},
      // A tier outside the table ranks 0 and wins a tie.
      {{MakeBatch(1, "mtls", {{H10, "A", 5}}), MakeBatch(2, "edge", {{H10, "A", 5}})},
       {Ev("A", "edge", 5, 5000, H10, H10)}},
      // Two unknown tiers tie: the smaller text wins.
      {{MakeBatch(1, "zeta", {{H10, "A", 5}}), MakeBatch(2, "alpha", {{H10, "A", 5}})},
       {Ev("A", "alpha", 5, 5000, H10, H10)}},
      // Contributions of one tier add up across batches before the choice.
      {{MakeBatch(1, "signed", {{H10, "A", 3}}), MakeBatch(2, "signed", {{H10, "A", 3}}),
        MakeBatch(3, "mtls", {{H10, "A", 5}})},
       {Ev("A", "signed", 6, 6000, H10, H10)}},
      // One approval on two tiers in two hours: two groups.
      {{MakeBatch(1, "signed", {{H10, "A", 2}}), MakeBatch(2, "mtls", {{H11, "A", 1}})},
       {Ev("A", "signed", 2, 2000, H10, H10), Ev("A", "mtls", 1, 1000, H11, H11)}},
      // No tier with plays: the cell is skipped.
      {{MakeBatch(1, "mtls", {{H10, "A", 0}, {H11, "A", 2}}), MakeBatch(2, "signed", {{H10, "A", -1}})},
       {Ev("A", "mtls", 2, 2000, H11, H11)}},
  };
  for (const Case& c : cases) {
    Manifest m = Base();
    // The invented tiers must be billable, otherwise their batches would be filtered out before
    // the choice is made.
    m.BillableTiers.insert(m.BillableTiers.end(), {"edge", "zeta", "alpha"});
    m.Batches = c.batches;
    std::int64_t units = 0;
    for (const Evidence& e : c.evidence) units += e.UnitsM;
    // The amount comes from the helper itself, so this table tests the choice of tier and not the
    // rounding. The units are far too small to overflow, so the optional holds a value.
    Bill(m, c.evidence, *internal::amountTiyn(units, 2500));
    platform::Result<Result> r = Lines(m);
    EXPECT_TRUE(r) << Detail(r) << " for " << c.evidence[0].Tier;
  }
  // Leaving out the second group of one approval fails the group count.
  Manifest m = Base();
  m.Batches = {MakeBatch(1, "signed", {{H10, "A", 2}}), MakeBatch(2, "mtls", {{H11, "A", 1}})};
  // The last hour H11 keeps the mtls play inside the window, so the recount finds two groups. The
  // amount is (2000 * 2500 + 500000) / 1000000 = 5.
  Bill(m, {Ev("A", "signed", 2, 2000, H10, H11)}, 5);
  EXPECT_EQ(Detail(Lines(m)),
            "RECOUNT_MISMATCH: line 7 (R-1): the batches give 2 approval/tier group(s), the line has 1");
}

TEST(CheckLines, ComparesEveryEvidenceField) {
  Manifest m = Base();
  // H12 comes before H10 on purpose: the first and last hour of a group are the earliest and
  // latest ones, not the order of arrival.
  m.Batches = {MakeBatch(1, "mtls", {{H12, "A", 1}, {H10, "A", 1}, {H11, "B", 2}})};
  const std::vector<Evidence> right = {Ev("A", "mtls", 2, 2000, H10, H12), Ev("B", "mtls", 2, 2000, H11, H11)};
  Bill(m, right, 10);
  ASSERT_TRUE(Lines(m)) << Detail(Lines(m));
  const std::string fails =
      "RECOUNT_MISMATCH: line 7 (R-1): the batches do not give the evidence of A on tier mtls (2 plays listed)";
  for (int field = 0; field < 5; ++field) {
    std::vector<Evidence> wrong = right;
    Evidence& e = wrong[0];
    switch (field) {
      case 0:
        e.Plays = 3;
        break;
      case 1:
        e.UnitsM = 2001;
        break;
      case 2:
        e.FirstHour = H11;
        break;
      case 3:
        e.LastHour = "2024-05-01T13:00:00Z";
        break;
      case 4:
        e.Tier = "signed";
        break;
    }
    // Bill is not called again, so the quantity of 4000 and the amount of 10 stay as they were,
    // and the expected text shows that the entry itself is what gets reported. For a changed play
    // count only the failure is required.
    m.Lines[0].Evidence = wrong;
    platform::Result<Result> r = Lines(m);
    ASSERT_FALSE(r) << field;
    if (field == 4) {
      EXPECT_EQ(r.error().message(),
                "line 7 (R-1): the batches do not give the evidence of A on tier signed (2 plays listed)");
    } else if (field != 0) {
      EXPECT_EQ(Detail(r), fails) << field;
    }
  }
  // Hours are compared as texts: the same hour with a fraction is another text.
  std::vector<Evidence> fraction = right;
  // The fraction still parses as an hour, or the message would be about a bad evidence hour
  // instead.
  fraction[1].FirstHour = "2024-05-01T11:00:00.0Z";
  m.Lines[0].Evidence = fraction;
  EXPECT_EQ(Detail(Lines(m)),
            "RECOUNT_MISMATCH: line 7 (R-1): the batches do not give the evidence of B on tier mtls (2 plays listed)");
}

TEST(CheckLines, CutsOffAtTheLineCreation) {
  Manifest m = Base();
  // A batch received exactly at the creation instant counts, one a microsecond later does not. The
  // last two batches have receipt times in other forms and are passed over without an error.
  // Taking in any of the three would add 5 plays to the single one billed.
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 1}}, "2024-05-02T00:00:00.000000Z"),
               MakeBatch(2, "mtls", {{H10, "A", 5}}, "2024-05-02T00:00:00.000001Z"),
               MakeBatch(3, "mtls", {{H10, "A", 5}}, "2024-05-01T10:00:00.123Z"),  // not a receipt time
               MakeBatch(4, "mtls", {{H10, "A", 5}}, "2024-05-01T10:00:00.123456+00:00")};
  Bill(m, {Ev("A", "mtls", 1, 1000, H10, H10)}, 3);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
  // A creation instant with an offset is the same instant.
  m.Lines[0].CreatedAt = "2024-05-02T06:00:00+06:00";
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
}

TEST(CheckLines, OnlyBillableTiersOfTheStructureInTheWindow) {
  Manifest m = Base();
  m.BillableTiers = {"mtls"};
  Batch other = MakeBatch(3, "mtls", {{H10, "A", 4}});
  other.Structure = "S2";
  // Each filter has something to drop: the 7 plays on either side of the window, the 9 on a tier
  // that is not billable and the 4 of structure S2. One play remains.
  m.Batches = {
      MakeBatch(1, "mtls", {{H10, "A", 1}, {"2024-05-01T09:00:00Z", "A", 7}, {"2024-05-01T13:00:00Z", "A", 7}}),
      MakeBatch(2, "signed", {{H10, "A", 9}}), other};
  m.Batches[0].Partial = true;  // taken as declared here as well
  Bill(m, {Ev("A", "mtls", 1, 1000, H10, H10)}, 3);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
  // A line without evidence entries has no window and recomputes to nothing.
  Bill(m, {}, 0);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));
  m.Lines[0].QuantityM = 1;
  EXPECT_EQ(Detail(Lines(m)), "RECOUNT_MISMATCH: line 7 (R-1): 0 thousandths of a unit recomputed, the line has 1");
}

TEST(CheckLines, Exclusions) {
  Manifest base = Base();
  base.Batches = {MakeBatch(1, "mtls", {{H10, "A", 1}, {H11, "A", 1}, {H12, "A", 1}, {H10, "B", 1}, {H12, "B", 1}})};
  Manifest m = base;
  m.Exclusions = {{"S1", "", H10, H12, "2024-05-01T00:00:00Z", "outage"}};
  Bill(m, {Ev("A", "mtls", 1, 1000, H12, H12), Ev("B", "mtls", 1, 1000, H12, H12)}, 5);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));

  // Created one second after the line: nothing is removed.
  m.Exclusions[0].CreatedAt = "2024-05-02T00:00:01Z";
  // With nothing removed, 3 + 2 = 5 plays give 5000 units, and (5000 * 2500 + 500000) / 1000000 =
  // 13.
  Bill(m, {Ev("A", "mtls", 3, 3000, H10, H12), Ev("B", "mtls", 2, 2000, H10, H12)}, 13);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));

  // Malformed times, another structure: ignored without a message.
  for (Exclusion x :
       {Exclusion{"S1", "", "10:00", H12, "2024-05-01T00:00:00Z", ""},
        Exclusion{"S1", "", H10, "2024-05-01T12:00:00+00:00", "2024-05-01T00:00:00Z", ""},
        Exclusion{"S1", "", H10, H12, "yesterday", ""}, Exclusion{"S2", "", H10, H12, "2024-05-01T00:00:00Z", ""},
        Exclusion{"S1", "C", H10, H12, "2024-05-01T00:00:00Z", ""}}) {
    // One entry at a time, against the bill for 5 plays set above, so that any removal would show.
    // The end time with +00:00 is ignored although it names the same instant as H12; the last
    // entry is well formed but names an approval without plays.
    m.Exclusions = {x};
    EXPECT_TRUE(Lines(m)) << Detail(Lines(m)) << " " << x.From << " " << x.Structure;
  }

  // One approval only; "to" may carry a fraction and is exclusive.
  m.Exclusions = {{"S1", "B", H10, "2024-05-01T12:00:00.5Z", "2024-05-01T00:00:00Z", ""}};
  // The end half a second past 12:00 also covers B's play at 12:00, so B loses both plays and has
  // no group left, while A keeps its three.
  Bill(m, {Ev("A", "mtls", 3, 3000, H10, H12)}, 8);
  EXPECT_TRUE(Lines(m)) << Detail(Lines(m));

  const Line& line = m.Lines[0];
  // This is midnight UTC on 2 May 2024, the same instant as kCreated.
  const platform::Instant created{1714608000, 0};
  m.Exclusions = {{"S1", "", H10, H12, "2024-05-01T00:00:00Z", ""}};
  // The range is half open: 10:00 itself is excluded, 11:59:59 still is, and 12:00 no longer is.
  EXPECT_TRUE(internal::excluded(m, created, line, {"S1", "A", {1714557600, 0}}));   // 10:00
  EXPECT_TRUE(internal::excluded(m, created, line, {"S1", "A", {1714564799, 0}}));   // 11:59:59
  EXPECT_FALSE(internal::excluded(m, created, line, {"S1", "A", {1714564800, 0}}));  // 12:00
  EXPECT_FALSE(internal::excluded(m, created, line, {"S1", "A", {1714557599, 0}}));  // 09:59:59
}

// A line with a partial reason is not recomputed to the unit. The recounted plays only have to
// stay within the billed plays, and the reason is handed on as the note and in Partial.
TEST(CheckLines, PartialLines) {
  Manifest m = Base();
  m.Lines[0].Partial = "device offline";
  m.Lines[0].Evidence = {Ev("A", "mtls", 10, 0, H10, H11)};
  m.Lines[0].QuantityM = 123;  // not compared
  m.Lines[0].AmountTiyn = 456;
  for (std::int64_t plays : {9, 10}) {
    // B is not in the evidence but its play still counts towards the total: 8 + 1 = 9 is below the
    // 10 billed, and 9 + 1 = 10 just reaches it.
    m.Batches = {MakeBatch(1, "mtls", {{H10, "A", plays - 1}, {H11, "B", 1}})};
    platform::Result<Result> r = Lines(m);
    ASSERT_TRUE(r) << Detail(r);
    EXPECT_EQ(r->Lines.at(0).Note, "device offline");
    EXPECT_EQ(r->Partial, std::vector<std::string>{"line 7 (R-1): device offline"});
  }
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 10}, {H11, "B", 1}})};
  EXPECT_EQ(Detail(Lines(m)), "RECOUNT_MISMATCH: line 7 (R-1): the pack recounts 11 plays, more than the 10 billed");
}

TEST(CheckLines, MalformedReferences) {
  Manifest m = Base();
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 1}})};
  Bill(m, {Ev("A", "mtls", 1, 1000, H10, H10)}, 3);
  struct Case {
    void (*edit)(Manifest&);
    std::string detail;
  };
  const Case cases[] = {
      {[](Manifest& x) { x.Lines[0].Model = "m"; },
       "BAD_MANIFEST: line 7 names the model \"m\", which the manifest does not hold"},
      {[](Manifest& x) { x.Lines[0].CreatedAt = "2024-05-02"; }, "BAD_MANIFEST: line 7: bad created_at"},
      {[](Manifest& x) { x.Lines[0].Evidence[0].FirstHour = "2024-05-01T10:00:00+00:00"; },
       "BAD_MANIFEST: line 7: bad evidence hour"},
      {[](Manifest& x) { x.Lines[0].Evidence[0].LastHour = ""; }, "BAD_MANIFEST: line 7: bad evidence hour"},
      {[](Manifest& x) {
         x.Batches[0].Contrib.push_back({"2024-05-01T25:00:00Z", "A", 1});
       },
       "BAD_MANIFEST: batch 1: bad hour \"2024-05-01T25:00:00Z\""},
      // A bad hour fails even outside the window.
      {[](Manifest& x) {
         x.Batches[0].Contrib.insert(x.Batches[0].Contrib.begin(), {"2024-05-01T10:00:00", "A", 1});
       },
       "BAD_MANIFEST: batch 1: bad hour \"2024-05-01T10:00:00\""},
  };
  for (const Case& c : cases) {
    // Each edit works on its own copy, so the defects do not add up and each message belongs to
    // one cause.
    Manifest x = m;
    c.edit(x);
    EXPECT_EQ(Detail(Lines(x)), c.detail);
  }
  // The failure leaves the earlier lines' results; the caller discards them.
  Manifest two = m;
  two.Lines.push_back(m.Lines[0]);
  // Model codes are matched by exact case, so "m" does not find "M" and the second line fails
  // after the first has been added to the result.
  two.Lines[1].Model = "m";
  Result r;
  EXPECT_FALSE(checkLines(two, r));
  EXPECT_EQ(r.Lines.size(), 1u);
}

// Half a tiyn, 500000, is added before dividing by 1000000: 499999 becomes 999999 and gives 0,
// while 500000 becomes 1000000 and gives 1.
TEST(AmountTiyn, RoundsHalfATiynUp) {
  EXPECT_EQ(internal::amountTiyn(3000, 2500), 8);
  EXPECT_EQ(internal::amountTiyn(1, 499999), 0);
  EXPECT_EQ(internal::amountTiyn(1, 500000), 1);
  EXPECT_EQ(internal::amountTiyn(1, 1499999), 1);
  EXPECT_EQ(internal::amountTiyn(1, 1500000), 2);
  EXPECT_EQ(internal::amountTiyn(0, INT64_MAX), 0);
  // Division truncates toward zero.
  EXPECT_EQ(internal::amountTiyn(-1, 1500000), -1);
  // -500001 + 500000 = -1, which the division turns into 0.
  EXPECT_EQ(internal::amountTiyn(-1, 500001), 0);
  // Checked: no wrap into a plausible amount.
  EXPECT_EQ(internal::amountTiyn(INT64_MAX, 2), std::nullopt);
  EXPECT_EQ(internal::amountTiyn(INT64_MAX, 1), std::nullopt);  // the + 500000
  // The product would be 2^63, one more than the largest 64-bit value.
  EXPECT_EQ(internal::amountTiyn(INT64_MIN, -1), std::nullopt);
  // The product is 2^64, which would wrap to 0 and pass as an amount of 0 tiyn.
  EXPECT_EQ(internal::amountTiyn(4294967296, 4294967296), std::nullopt);
}

TEST(CheckLines, OverflowIsAMismatchNotAWrap) {
  Manifest m = Base();
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 1}})};
  Bill(m, {Ev("A", "mtls", 1, 1000, H10, H10)}, 0);
  // 999 units at this tariff would still fit; the 1000 units of one play do not.
  m.Lines[0].TariffTiyn = INT64_MAX / 999;
  EXPECT_EQ(Detail(Lines(m)), "RECOUNT_MISMATCH: line 7 (R-1): the figures overflow 64-bit arithmetic");

  // Units per play times plays.
  m = Base();
  // Two plays at this value would fit, the third goes over the limit, so the overflow arises
  // before any tariff is applied.
  m.Models[0].DefaultM = INT64_MAX / 2;
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", 3}})};
  Bill(m, {Ev("A", "mtls", 3, 0, H10, H10)}, 0);
  EXPECT_EQ(Detail(Lines(m)), "RECOUNT_MISMATCH: line 7 (R-1): the figures overflow 64-bit arithmetic");

  // Plays of one tier in one cell.
  m = Base();
  // Both contributions fall into the same cell and tier, so adding the second play already exceeds
  // the range.
  m.Batches = {MakeBatch(1, "mtls", {{H10, "A", INT64_MAX}, {H10, "A", 1}})};
  Bill(m, {Ev("A", "mtls", 1, 0, H10, H10)}, 0);
  EXPECT_EQ(Detail(Lines(m)), "RECOUNT_MISMATCH: line 7 (R-1): the figures overflow 64-bit arithmetic");
}

}  // namespace
}  // namespace evidence
