// STAND-IN for the canonical JSON package `jcs`, kept only until that package
// is merged: the same entry point, `jcs::Marshal` over a value tree, written
// small. When `src/jcs` lands, delete this file and its .cpp, include
// "jcs/jcs.h" in seal.cpp and link `jcs` instead; `rowValue` in seal.cpp is
// the one place that builds a tree.
//
//   jcs::Value v = jcs::Object{{"b", jcs::Value{std::int64_t{1}}}, {"a", jcs::Value{std::string("x")}}};
//   jcs::Marshal(v)  // {"a":"x","b":1}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace jcs {

struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

struct Value {
  std::variant<std::nullptr_t, bool, std::int64_t, std::string, Array, Object> v;
};

// Canonical bytes: members sorted by UTF-16 code units, no white space,
// integers within plus or minus 2^53. Errors: "jcs: integer %d is beyond
// 2^53", "jcs: string is not valid UTF-8".
platform::Result<std::string> Marshal(const Value& value);

}  // namespace jcs
