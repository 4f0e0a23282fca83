/*
 * Compares three ways of counting a body of JSON text: CountBodyInFull, the one-pass
 * CountPlainBody, and CountBody. CountPlainBody returns an optional, and each case says whether it
 * must hold a count or be empty. Where it holds one, that count must equal the full reader's, and
 * CountBody must equal it in each case, error messages included. The table runs from plain bodies,
 * through forms the one pass leaves alone, to malformed text.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/time.h"
#include "pop/count.h"
#include "pop/plain_body.h"

namespace {

// The count or the error, as text, so that two ways of reading compare in one line.
std::string shown(const platform::Result<pop::CountResult>& r) {
  if (!r) return "error: " + r.error().message();
  std::string text = fmt::format("{} {} {}", r->Accepted, r->AtOrBelowMark, r->Ignored);
  // The hour is part of the text, so results with the same plays in different hours do not compare
  // equal.
  for (const auto& [key, plays] : r->Totals) text += fmt::format(" {}@{}:{}", key.Approval, key.Hour.seconds, plays);
  return text;
}

// One complete play as a JSON object. Some rows add members at its front by writing their own
// opening brace and then appending play.substr(1).
const char kPlay[] =
    R"({"kind":"play","seq":1,"play_id":"p-1","approval_number":"VLX-2024-000001","start":"2024-06-10T10:00:00Z",)"
    R"("end":"2024-06-10T10:00:15Z","duration_ms":15000,"media_sha256":")"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    R"(","structure":"S1"})";

// `more` goes in front of the events member, so unless it is empty it must end with a comma.
std::string batch(const std::string& events, const std::string& more = "") {
  return R"({"schema":"velmo.pop/1","batch_seq":3,)" + more + R"("events":[)" + events + "]}";
}

// The one-pass reader either gives what the full reader gives or stands
// aside; CountBody gives what the full reader gives either way.
TEST(PlainBody, GivesTheFullReadersCountOrStandsAside) {
  const std::string play = kPlay;
  // Differs from `play` in approval and hour, so counting the wrong list of a repeated events
  // member would show in the totals.
  const std::string second = R"({"kind":"play","seq":2,"approval_number":"VLX-2024-000002",)"
                             R"("start":"2024-06-10T11:00:00Z","end":"2024-06-10T11:00:20Z","duration_ms":20000})";
  // A false onePass does not mean that the body is invalid, only that CountPlainBody must return
  // nothing for it.
  struct Case {
    const char* name;
    std::string body;
    bool onePass;
  };
  // The rows marked true cover what the one pass must handle itself: white space, letter case in
  // names, repeated members, null and unknown members. Those marked false include valid JSON such
  // as an escaped letter or text beyond ASCII. The number 1234567890123456789 would fit in 64
  // bits, yet with its 19 digits it is left to the full reader too. The body cut to 60 characters
  // ends in the middle of the text.
  const Case cases[] = {
      {"plays, a refusal and an alarm",
       batch(play + "," + second +
             R"(,{"kind":"reject","seq":3,"code":"HASH_MISMATCH","at":"2024-06-10T11:01:00Z"})"
             R"(,{"kind":"tamper","seq":4,"at":"2024-06-10T11:02:00Z"})"),
       true},
      {"white space around every token",
       " {\n\t\"schema\" : \"velmo.pop/1\" ,\r\n \"events\" : [ " + play + " , " + second + " ] } \n", true},
      {"names in other letter case",
       R"({"SCHEMA":"velmo.pop/1","Events":[{"KIND":"play","Seq":1,"Approval_Number":"VLX-2024-000001",)"
       R"("START":"2024-06-10T10:00:00Z","end":"2024-06-10T10:00:15Z","Duration_MS":15000}]})",
       true},
      {"the later member wins, null leaves one as it is",
       batch(R"({"kind":"reject","kind":"play","seq":9,"seq":1,"seq":null,"approval_number":"VLX-2024-000001",)"
             R"("start":"2024-06-10T10:00:00Z","end":"2024-06-10T10:00:15Z","duration_ms":15000,"code":null})"),
       true},
      {"events given twice, the later list counts", batch(play, R"("events":[)" + second + "],"), true},
      {"events then null", R"({"schema":"velmo.pop/1","events":[)" + play + R"(],"events":null})", true},
      {"unknown members of every kind",
       batch(R"({"extra":{"a":[1,-2.5e-3,0,1E+2,true,false,null,"x\"\\\u00e9\/\b\f\n\r\t"],"b":{}},)" + play.substr(1),
             R"("note":[[],{}],)"),
       true},
      {"a screen, and a null one",
       batch(R"({"screen":{"power":"off","POWER":null,"other":[1]},)" + play.substr(1) + R"(,{"screen":null})"), true},
      {"a null event and an empty one", batch("null,{}," + play), true},
      {"minus zero", batch(R"({"kind":"tamper","seq":-0,"at":"2024-06-10T11:02:00Z"})"), true},
      {"no events", batch(""), true},
      {"an escape in a string", batch(R"({"kind":"pl\u0061y","seq":1})"), false},
      {"an escape in a name", R"({"sch\u0065ma":"velmo.pop/1","events":[]})", false},
      {"text that is not ASCII", batch(R"({"kind":"play","approval_number":"VLX-é"})"), false},
      {"a control character in a string", batch("{\"kind\":\"pl\tay\"}"), false},
      {"a number with a fraction", batch(R"({"kind":"play","seq":1.0})"), false},
      {"a number of 19 digits", batch(R"({"kind":"tamper","seq":1234567890123456789,"at":"2024-06-10T11:02:00Z"})"),
       false},
      {"a number past 64 bits", batch(R"({"kind":"tamper","seq":99999999999999999999})"), false},
      {"a leading zero", batch(R"({"kind":"tamper","seq":01})"), false},
      {"a string where a number goes", batch(R"({"kind":"play","duration_ms":"15000"})"), false},
      {"a number where a string goes", batch(R"({"kind":7})"), false},
      {"an event that is not an object", batch("1"), false},
      {"events that are not a list", R"({"schema":"velmo.pop/1","events":{}})", false},
      {"a screen that is not an object", batch(R"({"screen":"on"})"), false},
      {"a power that is not text", batch(R"({"screen":{"power":1}})"), false},
      {"nested deeper than one pass goes", batch("", R"("deep":)" + std::string(40, '[') + std::string(40, ']') + ","),
       false},
      {"another schema", R"({"schema":"velmo.pop/2","events":[]})", false},
      {"no schema", R"({"events":[]})", false},
      {"a batch number that is no number", batch("", R"("batch_seq":"3",)"), false},
      {"text after the body", batch(play) + " x", false},
      {"cut short", batch(play).substr(0, 60), false},
      {"a bad literal among unknown members", batch("", R"("flag":nul,)"), false},
      {"null for the body", "null", false},
  };
  // Received after every play; plays need no media digest to count.
  const pop::CountContext ctx{platform::ParseRFC3339("2024-06-10T12:00:00Z").value(), 0, false};
  for (const Case& c : cases) {
    const std::string full = shown(pop::CountBodyInFull(c.body, ctx));
    const std::optional<pop::CountResult> onePass = pop::CountPlainBody(c.body, ctx);
    // Checked in both directions: a one-pass reader that stood aside for a plain body would leave
    // CountBody's results right, and only this line would notice.
    EXPECT_EQ(onePass.has_value(), c.onePass) << c.name << ": " << full;
    if (onePass) {
      EXPECT_EQ(shown(*onePass), full) << c.name;
    }
    // Also run where the one pass gave nothing, which shows that CountBody then falls back to the
    // full reader's count or error.
    EXPECT_EQ(shown(pop::CountBody(c.body, ctx)), full) << c.name;
  }
}

}  // namespace
