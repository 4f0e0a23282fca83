// JSON reading that keeps what the verifier must see.
//
// `Parse` reads one JSON document into a tree of `Value`s that keeps object
// members in document order with duplicate names visible, keeps every number
// as its literal text, and resolves string escapes. Bytes that are not valid
// UTF-8 inside strings, and escaped lone surrogates, become U+FFFD (one per
// maximal invalid subsequence), never an error.
//
//   Result<json::Value> doc = json::Parse(bytes, json::Trailing::kWhiteSpaceOnly);
//   if (!doc) return doc.error();       // "invalid character 'x' after top-level value"
//
// Error messages follow the usual wording of JSON decoders ("unexpected end of
// JSON input", "invalid character ',' looking for beginning of value").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace json {

using platform::Result;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

struct Member;

struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;              // a string's contents, or a number's literal
  std::vector<Value> items;      // array elements
  std::vector<Member> members;   // object members, in document order
  std::size_t begin = 0;         // the value's bytes in the source: [begin, end)
  std::size_t end = 0;

  bool is_null() const { return kind == Kind::kNull; }
};

struct Member {
  std::string name;
  Value value;
};

// What may follow the value.
enum class Trailing {
  kWhiteSpaceOnly,  // a whole document: anything but white space is an error
  kIgnored,         // the first value of a stream: what follows is not read
};

// Nesting deeper than this is refused, so hostile input cannot exhaust memory.
inline constexpr std::size_t kMaxDepth = 10000;

// Parses the text. With kIgnored, `consumed` (when given) receives the offset
// just past the value. Errors: the decoder's syntax messages; with kIgnored,
// "EOF" for input without any value and "unexpected EOF" for a cut value.
Result<Value> Parse(std::string_view text, Trailing trailing = Trailing::kWhiteSpaceOnly,
                    std::size_t* consumed = nullptr);

// The JSON type name used in decoding messages: "string", "number", "bool",
// "array", "object", "null".
std::string_view KindName(Kind kind);

}  // namespace json
