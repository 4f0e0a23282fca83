// Play batches: what a screen device reports about its plays, refusals,
// tamper alarms and mode changes, as a JSON document of the format
// "velmo.pop/1".
//
//   platform::Result<pop::Batch> b = pop::ParseBatch(body);
//   if (!b) return b.error();   // "batch body: not a velmo.pop/1 batch"
//   pop::CountResult r = pop::Count(*b, ctx);
//
// The reader is lenient (member names matched without regard to case,
// unknown members ignored, the later of two equal members wins) and accepts
// anything of the right shape: bad times, odd kinds and bad numbers are left
// to the counting rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/json.h"
#include "platform/error.h"

namespace pop {

inline constexpr std::string_view kBatchSchema = "velmo.pop/1";

// The screen's state as a device reports it with a play.
struct Screen {
  std::string Power;  // "power"; "off" means the screen was off
};

// One event of a batch; each kind uses some of the members.
struct Event {
  std::string Kind;                     // "kind": "play", "reject", "tamper", "mode_change", or other
  std::string At;                       // "at": RFC 3339 instant of a non-play event
  std::string ApprovalNumber;           // "approval_number"
  std::string PlayID;                   // "play_id"
  std::int64_t DurationMS = 0;          // "duration_ms"
  std::string Code;                     // "code": refusal code of a "reject"
  std::int64_t Seq = 0;                 // "seq": 1 and above are real numbers
  std::string Start;                    // "start"
  std::string End;                      // "end"
  std::string Slot;                     // "slot": "", "emergency" or "gov"
  std::string MediaSHA256;              // "media_sha256"
  std::string Structure;                // "structure"
  std::optional<::pop::Screen> Screen;  // "screen": absent or null leaves it empty
};

struct Batch {
  std::string Schema;         // "schema"
  std::int64_t BatchSeq = 0;  // "batch_seq"
  std::vector<Event> Events;  // "events"
};

// Record readers in the lenient mode, for callers that hold a parsed tree.
platform::Status DecodeScreen(const json::Value& v, const json::Where& where, Screen& out);
platform::Status DecodeEvent(const json::Value& v, const json::Where& where, Event& out);
platform::Status DecodeBatch(const json::Value& v, const json::Where& where, Batch& out);
// One element of "events": an object, or null for an empty event.
platform::Status DecodeEventElement(const json::Value& item, const json::Where& where, Event& out);

// The members of an event that the readers know, by name: every reader of
// events takes its names from kEventKeys, so that they match the same ones.
enum EventMember : std::size_t {
  kKind,
  kAt,
  kApprovalNumber,
  kPlayID,
  kDurationMS,
  kCode,
  kSeq,
  kStart,
  kEnd,
  kSlot,
  kMediaSHA256,
  kStructure,
  kScreen,
  kEventMembers  // how many there are
};
inline constexpr std::array<std::string_view, kEventMembers> kEventKeys{
    "kind", "at",   "approval_number", "play_id",   "duration_ms", "code", "seq", "start",
    "end",  "slot", "media_sha256",    "structure", "screen"};

// Makes `e` what a fresh Event is, its strings keeping their room, for
// readers that read many events into one record.
void ClearKeepingRoom(Event& e);

// Reads the events of a list one after another into one record whose strings
// keep their room from one event to the next, with the member readers made
// once: what DecodeEventElement gives into a fresh Event, without an
// allocation per member and event.
class EventReader {
 public:
  EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;
  // Reads `item`; the event is valid until the next call.
  platform::Result<const Event*> Read(const json::Value& item, const json::Where& where);

 private:
  Event event_;
  std::array<json::Field, kEventMembers> fields_;
};

// Reads a batch body: one JSON document with nothing but white space after
// it, whose "schema" is exactly "velmo.pop/1". Errors:
//   "batch body: %v"  (the decoder's message)
//   "batch body: not a velmo.pop/1 batch"
platform::Result<Batch> ParseBatch(std::string_view body);
// The same reading with "events" handed to `events` instead of kept; the
// batch comes back with no events.
platform::Result<Batch> ParseBatchWith(std::string_view body, json::Field events);

}  // namespace pop
