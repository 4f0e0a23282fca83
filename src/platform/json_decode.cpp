/*
 * Fills C++ variables from a parsed JSON value by way of a table of fields, with errors worded
 * like those of Go's JSON decoder. ReadObject picks a field for each member's name and calls its
 * store with the value and a Where that tells the place. Str, Bool, Int, Bytes and Raw build such
 * fields around a reference to the caller's variable. The first failure ends the walk, and
 * variables filled before it keep their new values.
 */
#include "platform/json_decode.h"

#include <charconv>

#include <fmt/core.h>

#include "platform/encoding.h"
#include "platform/utf8.h"

namespace json {

using platform::Error;

// The child points at this Where instead of copying it, so the parent must stay alive while the
// child is in use.
Where Where::Member(std::string_view memberKey) const { return Where(type, this, memberKey); }

// Recurses to the root, whose own path starts the text, then adds keys on the way back: root path
// "spec" with keys "a" and "b" gives "spec.a.b". An empty root path adds no leading dot.
std::string Where::FullPath() const {
  if (parent == nullptr) return path;
  std::string base = parent->FullPath();
  return base.empty() ? std::string(key) : base + "." + std::string(key);
}

Error TypeError(std::string_view got, const Where& where, std::string_view target) {
  const std::string path = where.FullPath();
  if (path.empty()) return Error(fmt::format("json: cannot unmarshal {} into Go value of type {}", got, target));
  std::string_view type = where.type;
  if (auto dot = type.rfind('.'); dot != std::string_view::npos) type = type.substr(dot + 1);
  return Error(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", got, type, path, target));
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
  const char32_t c = utf8::Decode(name, i, &n);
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
      return c;
  }
}

bool FoldEquals(std::string_view a, std::string_view b) {
  // Each side has its own index because equal letters may differ in length: the Kelvin sign takes
  // three bytes and matches a one-byte k.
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
  // A null in place of the object succeeds and leaves the variables as they were; not even onNull
  // runs.
  if (v.isNull()) return {};
  if (v.kind != Kind::kObject) return std::unexpected(TypeError(KindName(v.kind), where, where.type));
  for (const Member& m : v.members()) {
    const Field* field = nullptr;
    // An exact name wins over a folded one wherever it stands in the table: with fields "id" and
    // "ID", member "ID" takes the second.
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
      if (mode == Mode::kStrict) return platform::Failf("json: unknown field \"{}\"", m.name);
      continue;
    }
    // Null never reaches store. Without an onNull the variable keeps what it held, even from an
    // earlier member of the same name.
    if (m.value.isNull()) {
      if (field->onNull) field->onNull();
      continue;
    }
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
  // from_chars stops at the first character that cannot belong to an integer, so "1.0" and "1e3"
  // leave ptr before last and are refused, as is a number beyond 64 bits.
  if (ec != std::errc() || ptr != last || n < min || n > max)
    return std::unexpected(TypeError("number " + std::string(literal), where, target));
  out = n;
  return {};
}

Field Str(std::string_view key, std::string& out) {
  return Field{key, [&out](const Value& v, const Where& where) { return ToString(v, where, out); }};
}

Field Bool(std::string_view key, bool& out) {
  return Field{key, [&out](const Value& v, const Where& where) { return ToBool(v, where, out); }};
}

Field Int(std::string_view key, std::int64_t& out, std::string_view target) {
  // Holds out by reference and target as a view, so the variable and the characters of the type
  // name must outlive the field.
  return Field{key, [&out, target](const Value& v, const Where& where) { return ToInt(v, where, out, target); }};
}

Field Bytes(std::string_view key, std::string& out) {
  return Field{key,
               [&out](const Value& v, const Where& where) -> Status {
                 if (v.kind != Kind::kString) return std::unexpected(TypeError(KindName(v.kind), where, "[]uint8"));
                 std::size_t at = 0;
                 auto bytes = platform::Base64StdDecodeAt(v.text(), &at);
                 if (!bytes) return platform::Failf("illegal base64 data at input byte {}", at);
                 out = std::move(*bytes);
                 return {};
               },
               [&out] { out.clear(); }};
}

Field Raw(std::string_view key, std::optional<Span>& out) {
  return Field{key,
               [&out](const Value& v, const Where&) -> Status {
                 // Takes a value of any kind but null and keeps only its offsets, so the source
                 // text is needed to get at the bytes.
                 out = Span{v.begin(), v.end()};
                 return {};
               },
               [&out] { out.reset(); }};
}

}  // namespace json
