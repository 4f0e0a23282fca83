/*
 * Decodes parsed JSON values into variables the caller owns, driven by a table of Field entries
 * that pair a member name with a store function and, for some, a null handler. ReadObject walks
 * the members in document order, finds the entry for each and calls its store, which checks the
 * kind and writes the output. The first failure ends the walk, and outputs stored before it keep
 * their new values. Position travels as a chain of Where links, which is turned into a dotted path
 * when an error is worded.
 */
#include "json/decode.h"

#include <charconv>

#include <fmt/core.h>

#include "platform/encoding.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace json {

using platform::Error;

// The child points back at this Where, so this one must stay alive while the child is used.
Where Where::Member(std::string_view memberKey) const { return Where(type, this, memberKey); }

std::string Where::FullPath() const {
  if (parent == nullptr) return path;
  std::string base = parent->FullPath();
  // An empty base adds no dot, so under a root without a path the keys a and b give "a", then
  // "a.b".
  return base.empty() ? std::string(key) : base + "." + std::string(key);
}

namespace {

// The record's own name for messages: "ledger.Proof" is "Proof".
std::string_view RecordName(std::string_view type) {
  if (auto dot = type.rfind('.'); dot != std::string_view::npos) type.remove_prefix(dot + 1);
  return type;
}

// What a value of the target type looks like, in words.
std::string_view Expected(std::string_view target) {
  if (target == "string") return "a string";
  if (target == "bool") return "true or false";
  if (target.starts_with("int") || target.starts_with("uint")) return "an integer";
  // Must come before the general "[]" test, which would call these bytes an array.
  if (target == "[]uint8") return "base64 text";
  if (target.starts_with("[]")) return "an array";
  return "an object";  // a record, or a map of named values
}

// What was found instead: a JSON kind, or "number <literal>" for a number
// that is not a whole number in the target's range.
std::string Found(std::string_view got) {
  // Cuts the seven characters of "number ", so "number 1.5" is reported as 1.5.
  if (got.starts_with("number ")) return std::string(got.substr(7));
  if (got == "null") return "null";
  if (got == "bool") return "true or false";
  const bool vowel = !got.empty() && std::string_view("aeiou").find(got[0]) != std::string_view::npos;
  return fmt::format("{} {}", vowel ? "an" : "a", got);
}

// "json: member "a.b" of Record: " or "json: Record: " at the document's root.
std::string Place(const Where& where) {
  const std::string path = where.FullPath();
  const std::string_view record = RecordName(where.type);
  if (!path.empty()) return fmt::format("json: member {} of {}: ", platform::Quote(path), record);
  if (!record.empty()) return fmt::format("json: {}: ", record);
  return "json: ";
}

}  // namespace

Error TypeError(std::string_view got, const Where& where, std::string_view target) {
  // ToInt puts "number " before a literal it refuses, while a wrong kind arrives as a bare kind
  // name. So 1.5 for an int64 reads "expected an integer in range, found 1.5".
  const bool outOfRange = got.starts_with("number ");
  return Error(fmt::format("{}expected {}{}, found {}", Place(where), Expected(target), outOfRange ? " in range" : "",
                           Found(got)));
}

namespace {

// The character a name's letter folds to for the case-insensitive match:
// ASCII letters to upper case, and the four non-ASCII letters whose case
// pairs reach ASCII (dotless i, dotted capital I, long s, Kelvin sign) to
// their ASCII capital. Advances `i` past the character.
char32_t NextFolded(std::string_view name, std::size_t& i) {
  const auto b = static_cast<unsigned char>(name[i]);
  if (b < 0x80) {
    ++i;
    return b >= 'a' && b <= 'z' ? b - 32 : b;
  }
  std::size_t n;
  const char32_t c = platform::utf8::Decode(name, i, &n);
  i += n;
  switch (c) {
    case 0x0131:
    case 0x0130:
      return 'I';
    case 0x017F:
      return 'S';
    case 0x212A:
      return 'K';
    default:
      // Other letters are not folded, so é and É stay different names.
      return c;
  }
}

// Each name has its own index because equal characters can differ in length: the Kelvin sign takes
// three bytes and matches a one-byte k.
bool FoldEquals(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

bool NameMatches(std::string_view name, std::string_view key) { return name == key || FoldEquals(name, key); }

Status ReadObject(const Value& v, const Where& where, Mode mode, std::initializer_list<Field> fields) {
  return ReadObject(v, where, mode, std::span<const Field>(fields.begin(), fields.size()));
}

Status ReadObject(const Value& v, const Where& where, Mode mode, std::span<const Field> fields) {
  // A null in place of the object succeeds and leaves the outputs as they were; no onNull runs.
  if (v.isNull()) return {};
  if (v.kind != Kind::kObject) return std::unexpected(TypeError(KindName(v.kind), where, where.type));
  // A field whose member is absent is not touched, so its output keeps the value it had before the
  // call. A repeated name is stored again over the earlier value.
  for (const Member& m : v.members()) {
    // Two passes let an exact name win wherever it stands in the table: with entries "ID" and
    // "id", a member "id" reaches the second although it also folds to the first.
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.key == m.name) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      for (const Field& f : fields) {
        if (FoldEquals(m.name, f.key)) {
          field = &f;
          break;
        }
      }
    }
    if (field == nullptr) {
      if (mode == Mode::kStrict) return platform::Failf("{}unknown member {}", Place(where), platform::Quote(m.name));
      continue;
    }
    // Store functions are not called for null here. Without an onNull, as in Str, Bool and Int,
    // the output keeps its value; Bytes and Raw empty theirs.
    if (m.value.isNull()) {
      if (field->onNull) field->onNull();
      continue;
    }
    // The path takes the table's spelling of the name, not the document's.
    VV_RETURN_IF_ERROR(field->store(m.value, where.Member(field->key)));
  }
  return {};
}

Status ToString(const Value& v, const Where& where, std::string& out) {
  if (v.kind != Kind::kString) return std::unexpected(TypeError(KindName(v.kind), where, "string"));
  v.text(out);
  return {};
}

Status ToBool(const Value& v, const Where& where, bool& out) {
  if (v.kind != Kind::kBool) return std::unexpected(TypeError(KindName(v.kind), where, "bool"));
  out = v.boolean();
  return {};
}

Status ToInt(const Value& v, const Where& where, std::int64_t& out, std::string_view target, std::int64_t min,
             std::int64_t max) {
  if (v.kind != Kind::kNumber) return std::unexpected(TypeError(KindName(v.kind), where, target));
  std::int64_t n = 0;
  std::string_view literal;
  v.plain(literal);
  const char* first = literal.data();
  const char* last = first + literal.size();
  const auto [ptr, ec] = std::from_chars(first, last, n);
  // The whole literal must be consumed: 1.0 and 1e3 stop at the point and the e and are refused,
  // though their values are whole. A literal beyond 64 bits fails through ec, and a refused number
  // leaves the output unchanged.
  if (ec != std::errc() || ptr != last || n < min || n > max)
    return std::unexpected(TypeError("number " + std::string(literal), where, target));
  out = n;
  return {};
}

// The entry holds a reference to the output, as do the other builders below, so the variable must
// outlive the Field.
Field Str(std::string_view key, std::string& out) {
  return Field{key, [&out](const Value& v, const Where& where) { return ToString(v, where, out); }};
}

Field Bool(std::string_view key, bool& out) {
  return Field{key, [&out](const Value& v, const Where& where) { return ToBool(v, where, out); }};
}

// The target only words the error; the range applied is ToInt's default.
Field Int(std::string_view key, std::int64_t& out, std::string_view target) {
  return Field{key, [&out, target](const Value& v, const Where& where) { return ToInt(v, where, out, target); }};
}

Field Bytes(std::string_view key, std::string& out) {
  return Field{key,
               [&out](const Value& v, const Where& where) -> Status {
                 if (v.kind != Kind::kString) return std::unexpected(TypeError(KindName(v.kind), where, "[]uint8"));
                 std::size_t at = 0;
                 // Decoding goes to a temporary first, so bad base64 leaves the output as it was,
                 // and the position set here goes into the message.
                 auto bytes = platform::Base64StdDecodeAt(v.text(), &at);
                 if (!bytes) return platform::Failf("{}invalid base64 at byte {}", Place(where), at);
                 out = std::move(*bytes);
                 return {};
               },
               [&out] { out.clear(); }};
}

Field Raw(std::string_view key, std::optional<Span>& out) {
  return Field{key,
               [&out](const Value& v, const Where&) -> Status {
                 // Nothing is decoded or checked by kind; only where the value starts and ends is
                 // kept.
                 out = Span{v.begin(), v.end()};
                 return {};
               },
               [&out] { out.reset(); }};
}

}  // namespace json
