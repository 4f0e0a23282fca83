// Canonical JSON: the single byte form that every hashed or signed JSON body
// takes. No white space, object members sorted by the UTF-16 code units of
// their names, RFC 8785 string escaping; numbers must be whole and within
// plus or minus 2^53, and duplicate member names are refused. For every value
// accepted, the bytes are exactly what RFC 8785 produces.
//
//   jcs::Map m;
//   m["kind"] = jcs::Value("issued");
//   m["n"] = jcs::Value(std::int64_t{7});
//   Result<std::string> b = jcs::Marshal(jcs::Value(std::move(m)));   // {"kind":"issued","n":7}
//
//   Result<std::string> c = jcs::Canonicalize(R"({ "b": 1, "a": [true, null] })");
//   // {"a":[true,null],"b":1}
//
// Errors: "jcs: integer %d is beyond 2^53", "jcs: only integers are supported,
// got %s", "jcs: unsupported type %T", "jcs: string is not valid UTF-8",
// "jcs: duplicate key %q", or the JSON reader's own message for malformed text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace jcs {

class Value;

// A number kept as its JSON literal text ("100", "-0", "1.0"); what
// Canonicalize makes of every number it reads.
struct Number {
  std::string literal;
};

using List = std::vector<Value>;
using TextList = std::vector<std::string>;
// Member names are unique by construction; the canonical order is applied when
// writing, not by the map.
using Map = std::map<std::string, Value>;

// One node of the value tree that Marshal writes. A floating-point number can
// be held (so that building a tree never silently truncates one) but is
// refused when written.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, Number, std::string, List, TextList, Map, double>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(std::int64_t n) : v_(n) {}
  Value(int n) : v_(std::int64_t{n}) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(TextList l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(double d) : v_(d) {}

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// The canonical bytes of a value built in memory. Nesting is followed by
// recursion: trees built by code are shallow; text from files goes through
// Canonicalize.
platform::Result<std::string> Marshal(const Value& value);

// The canonical bytes of the first JSON value of `text`. Duplicate member
// names within one object are refused (names compared after unescaping);
// numbers go through the same integer checks as in Marshal. What follows the
// first value is not read. The bytes and the first error are those of Marshal
// over the decoded value; the document is written without building that
// value and without recursion, so any nesting the JSON reader accepts is safe.
// Duplicate names are looked for first, over the whole value.
platform::Result<std::string> Canonicalize(std::string_view text);

// Appends `text` as a canonical JSON string (quotes included): what Marshal
// writes for a text. For callers that write a record of fixed, already
// canonically ordered member names without building a map. Fails with
// "jcs: string is not valid UTF-8" and then appends nothing.
platform::Status AppendString(std::string& buf, std::string_view text);

// Reached by tests; not part of the package's interface.
namespace internal {

// True when `a` sorts before `b` by UTF-16 code units.
bool less16(std::string_view a, std::string_view b);
// Accepts -2^53 <= n <= 2^53.
platform::Status checkInt(std::int64_t n);

}  // namespace internal

}  // namespace jcs
