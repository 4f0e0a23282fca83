/*
 * Reads play batches from JSON into records. ParseBatch goes through ParseBatchWith, which parses
 * the body, reads the members and checks the schema, while the `events` field passed in decides
 * where the events go. The event members are described once, in eventFields; DecodeEvent builds
 * these readers on each call, EventReader once for its own record.
 */
#include "pop/batch.h"

#include <array>

namespace pop {

using platform::Status;

Status DecodeScreen(const json::Value& v, const json::Where& where, Screen& out) {
  return json::ReadObject(v, where.WithType("pop.Screen"), json::Mode::kLenient, {json::Str("power", out.Power)});
}

namespace {

// The readers of an event's members, storing into `out`.
std::array<json::Field, kEventMembers> eventFields(Event& out) {
  // A "screen" that is not an object is a fault of the event's member.
  auto screen = [](const json::Value& item, const json::Where& at, Screen& s) -> Status {
    if (item.kind != json::Kind::kObject)
      return std::unexpected(json::TypeError(json::KindName(item.kind), at, "pop.Screen"));
    return DecodeScreen(item, at, s);
  };
  // A new member needs an enumerator and a name at the same position in kEventKeys as well as a
  // reader here.
  return {
      json::Str(kEventKeys[kKind], out.Kind),
      json::Str(kEventKeys[kAt], out.At),
      json::Str(kEventKeys[kApprovalNumber], out.ApprovalNumber),
      json::Str(kEventKeys[kPlayID], out.PlayID),
      json::Int(kEventKeys[kDurationMS], out.DurationMS, "int64"),
      json::Str(kEventKeys[kCode], out.Code),
      json::Int(kEventKeys[kSeq], out.Seq, "int64"),
      json::Str(kEventKeys[kStart], out.Start),
      json::Str(kEventKeys[kEnd], out.End),
      json::Str(kEventKeys[kSlot], out.Slot),
      json::Str(kEventKeys[kMediaSHA256], out.MediaSHA256),
      json::Str(kEventKeys[kStructure], out.Structure),
      json::Optional<Screen>(kEventKeys[kScreen], out.Screen, screen),
  };
}

}  // namespace

void ClearKeepingRoom(Event& e) {
  // A member added to Event normally changes its size, so the build stops here until the clearing
  // below covers it too.
  static_assert(sizeof(Event) == 10 * sizeof(std::string) + 2 * sizeof(std::int64_t) + sizeof(std::optional<Screen>),
                "every member of Event is cleared here");
  for (std::string* s :
       {&e.Kind, &e.At, &e.ApprovalNumber, &e.PlayID, &e.Code, &e.Start, &e.End, &e.Slot, &e.MediaSHA256, &e.Structure})
    s->clear();
  e.DurationMS = 0;
  e.Seq = 0;
  // Unlike the strings above, the screen's own string is destroyed and does not keep its room.
  e.Screen.reset();
}

Status DecodeEvent(const json::Value& v, const json::Where& where, Event& out) {
  const std::array<json::Field, kEventMembers> fields = eventFields(out);
  return json::ReadObject(v, where.WithType("pop.Event"), json::Mode::kLenient, fields);
}

// A null item succeeds and leaves `out` as it was, so a caller must pass a fresh Event to get an
// empty one.
Status DecodeEventElement(const json::Value& item, const json::Where& where, Event& out) {
  // An element of "events" that is not an object is a fault of the batch
  // record's member, so it is reported against the batch, as decoders do.
  if (item.isNull()) return {};
  if (item.kind != json::Kind::kObject)
    return std::unexpected(json::TypeError(json::KindName(item.kind), where, "pop.Event"));
  return DecodeEvent(item, where, out);
}

// The readers store into event_, which is declared before fields_ and so exists when they are
// made. A copied reader would hold fields still aimed at the original's event_, which is why
// copying is deleted.
EventReader::EventReader() : fields_(eventFields(event_)) {}

platform::Result<const Event*> EventReader::Read(const json::Value& item, const json::Where& where) {
  // Clearing comes before the null check, so that null yields an empty event and not the previous
  // one.
  ClearKeepingRoom(event_);
  if (item.isNull()) return &event_;
  if (item.kind != json::Kind::kObject)
    return std::unexpected(json::TypeError(json::KindName(item.kind), where, "pop.Event"));
  VV_RETURN_IF_ERROR(json::ReadObject(item, where.WithType("pop.Event"), json::Mode::kLenient, fields_));
  return &event_;
}

namespace {

Status decodeBatchWith(const json::Value& v, const json::Where& where, Batch& out, json::Field events) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {
                              json::Str("schema", out.Schema),
                              json::Int("batch_seq", out.BatchSeq, "int64"),
                              std::move(events),
                          });
}

}  // namespace

// Accepts any "schema" value; the comparison with kBatchSchema is made in ParseBatchWith.
Status DecodeBatch(const json::Value& v, const json::Where& where, Batch& out) {
  return decodeBatchWith(v, where, out, json::List<Event>("events", out.Events, "[]pop.Event", DecodeEventElement));
}

platform::Result<Batch> ParseBatchWith(std::string_view body, json::Field events) {
  Batch batch;
  {
    // The tree is dropped before the batch is handed back, so a large body
    // is held in only one decoded form at a time.
    platform::Result<json::Document> doc = json::Parse(body, json::Trailing::kWhiteSpaceOnly);
    if (!doc) return platform::Fail("batch body: " + doc.error().message());
    Status st = decodeBatchWith(*doc, json::Where{"pop.Batch", ""}, batch, std::move(events));
    if (!st) return platform::Fail("batch body: " + st.error().message());
  }
  // This check runs after the members have been read, so whatever the `events` field has already
  // stored or counted must be discarded by the caller when it fails.
  if (batch.Schema != kBatchSchema) return platform::Fail("batch body: not a velmo.pop/1 batch");
  return batch;
}

platform::Result<Batch> ParseBatch(std::string_view body) {
  std::vector<Event> events;
  VV_ASSIGN_OR_RETURN(Batch batch,
                      ParseBatchWith(body, json::List<Event>("events", events, "[]pop.Event", DecodeEventElement)));
  // ParseBatchWith returns a batch with no events, so the list collected beside it is moved in
  // here. On an error the macro returns earlier and the partial list is dropped.
  batch.Events = std::move(events);
  return batch;
}

}  // namespace pop
