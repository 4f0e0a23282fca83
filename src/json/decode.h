// Filling records from a parsed JSON document, by the two reading modes.
//
// Lenient: member names match the record's keys without regard to letter
// case (an exact match is preferred), unknown members are ignored, the later
// of two equal members wins, null leaves a member as it is, a value of the
// wrong JSON type is an error. Strict: as lenient, and an unknown member is
// an error.
//
//   ledger::Step step;
//   VV_RETURN_IF_ERROR(json::ReadObject(v, {"ledger.Step"}, json::Mode::kLenient, {
//       json::Str("side", step.Side),
//       json::Str("hash", step.Hash)}));
//
// Messages name the member path from the document's root, the record and what
// was expected, for example
// "json: member \"path.side\" of Step: expected a string, found a number"
// and, in strict mode, "json: Seal: unknown member \"extra\"".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/error.h"

namespace json {

using platform::Status;

enum class Mode { kLenient, kStrict };

// Where a value stands, for messages: the record type being filled
// ("ledger.Proof") and the member path from the document's root ("leaf.kind").
struct Where {
  Where() = default;
  Where(std::string_view recordType, std::string rootPath = "") : type(recordType), path(std::move(rootPath)) {}
  Where(std::string_view recordType, const Where* parentWhere, std::string_view memberKey)
      : type(recordType), parent(parentWhere), key(memberKey) {}

  std::string_view type;
  std::string path;
  // A member's place is its parent's place plus its key; the dotted text is
  // only built when a message needs it, so decoding large files stays cheap.
  const Where* parent = nullptr;
  std::string_view key;

  // The place of a member of this record. The result refers to this Where and
  // must not outlive it.
  Where Member(std::string_view memberKey) const;
  // The same place seen as a value of another record type (a nested record).
  Where WithType(std::string_view recordType) const {
    Where w = *this;
    w.type = recordType;
    return w;
  }
  // The dotted member path from the document's root.
  std::string FullPath() const;
};

// "json: member \"<path>\" of <Record>: expected <what>, found <got>", or
// "json: <Record>: expected <what>, found <got>" for the document itself.
// `got` is a JSON kind (KindName) or "number <literal>" for a number out of
// range; `target` is the type the value was to become: "string", "bool",
// "int" and the other integer types, "[]T" for a list, "map[...]" for an
// object of named values, or a record type such as "ledger.Proof".
platform::Error TypeError(std::string_view got, const Where& where, std::string_view target);

// How one member is stored: called with the member's value (never null; null
// members are left to `on_null`) and its place.
struct Field {
  std::string_view key;
  std::function<Status(const Value&, const Where&)> store;
  std::function<void()> onNull = nullptr;  // null resets lists and optional records
};

// Fills a record from an object. A null value is no error and changes nothing.
// Members are taken in document order; the first error is returned.
Status ReadObject(const Value& v, const Where& where, Mode mode, std::initializer_list<Field> fields);
// The same with fields made once and used for many records of one type.
Status ReadObject(const Value& v, const Where& where, Mode mode, std::span<const Field> fields);

// True when a member name selects the key by the lenient rule (exact, or equal
// after case folding).
bool NameMatches(std::string_view name, std::string_view key);

// Conversions used by the field helpers; each checks the JSON type.
Status ToString(const Value& v, const Where& where, std::string& out);
Status ToBool(const Value& v, const Where& where, bool& out);
// A whole decimal literal within [min, max]; an error naming the literal otherwise.
Status ToInt(const Value& v, const Where& where, std::int64_t& out, std::string_view target = "int",
             std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);

Field Str(std::string_view key, std::string& out);
Field Bool(std::string_view key, bool& out);
Field Int(std::string_view key, std::int64_t& out, std::string_view target = "int");
// A string member holding bytes in standard base64 with padding (line breaks
// skipped); bad base64 is a decoding error naming the member and the offending byte.
Field Bytes(std::string_view key, std::string& out);
// Where a value stands in the text: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The member's value kept as it is: its place in the text, read later.
Field Raw(std::string_view key, std::optional<Span>& out);

// A member holding a list whose elements `element` converts. Null empties the list.
template <class T>
Field List(std::string_view key, std::vector<T>& out, std::string_view target,
           std::function<Status(const Value&, const Where&, T&)> element) {
  return Field{key,
               [&out, target, element](const Value& v, const Where& where) -> Status {
                 if (v.kind != Kind::kArray) return std::unexpected(TypeError(KindName(v.kind), where, target));
                 out.clear();
                 for (const Value& item : v.items()) {
                   T t{};
                   if (!item.isNull()) VV_RETURN_IF_ERROR(element(item, where, t));
                   out.push_back(std::move(t));
                 }
                 return {};
               },
               [&out] { out.clear(); }};
}

// A member holding a nested record that `read` fills.
template <class T>
Field Object(std::string_view key, T& out, std::function<Status(const Value&, const Where&, T&)> read) {
  return Field{key, [&out, read](const Value& v, const Where& where) { return read(v, where, out); }};
}

// A member holding a record that may be absent or null.
template <class T>
Field Optional(std::string_view key, std::optional<T>& out,
               std::function<Status(const Value&, const Where&, T&)> read) {
  return Field{key,
               [&out, read](const Value& v, const Where& where) -> Status {
                 if (!out) out.emplace();
                 return read(v, where, *out);
               },
               [&out] { out.reset(); }};
}

}  // namespace json
