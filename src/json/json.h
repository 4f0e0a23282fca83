// JSON reading that keeps what the verifier must see, without building a tree.
//
// `Parse` checks the whole text against the JSON grammar and notes, for every
// array and object, where it ends. Values are then read straight from the
// text through small `Value` handles: object members in document order with
// duplicate names visible, numbers as their literal text, string escapes
// resolved on reading. Bytes that are not valid UTF-8 inside strings, and
// escaped lone surrogates, become U+FFFD (one per maximal invalid
// subsequence), never an error.
//
//   Result<json::Document> doc = json::Parse(bytes, json::Trailing::kWhiteSpaceOnly);
//   if (!doc) return doc.error();       // "invalid character 'x' after top-level value"
//   for (const json::Member& m : doc->root().members()) Use(m.name, m.value.text());
//
// A Document refers to the text it was parsed from, and every Value to its
// Document: both must outlive the handles. Memory beyond the text is 16 bytes
// per array or object; reading, skipping and copying never recurse.
//
// Error messages follow the usual wording of JSON decoders ("unexpected end of
// JSON input", "invalid character ',' looking for beginning of value").
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace json {

using platform::Result;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// Where each array and object of a checked text ends, in the order their
// opening brackets appear. Internal to the reader; Values point at it.
class Structure;

class Items;
class Members;

// One value of a parsed document: its kind and where it starts. Cheap to copy.
class Value {
 public:
  Value() = default;

  Kind kind = Kind::kNull;
  bool isNull() const { return kind == Kind::kNull; }

  // The value's bytes in the text: [begin(), end()).
  std::size_t begin() const { return begin_; }
  std::size_t end() const;
  std::string_view raw() const;

  bool boolean() const;
  // A string's contents, or a number's literal.
  std::string text() const;
  // The same, replacing `out`; reuses its storage.
  void text(std::string& out) const;
  // True for a number, and for a string without escapes or bytes above 0x7F;
  // then `out` views its text in the document, with no copy.
  bool plain(std::string_view& out) const;

  Items items() const;      // an array's elements
  Members members() const;  // an object's members, in document order

 private:
  friend class Structure;
  friend class ItemIterator;
  friend class MemberIterator;
  Value(const Structure* s, Kind k, std::size_t begin, std::size_t node) : kind(k), s_(s), begin_(begin), node_(node) {}

  const Structure* s_ = nullptr;
  std::size_t begin_ = 0;
  std::size_t node_ = 0;         // arrays and objects: their number in opening order
  mutable std::size_t end_ = 0;  // a string's end once read, so moving past it needs no second scan
};

struct Member {
  std::string_view name;  // valid until the iterator moves on
  Value value;
};

class ItemIterator {
 public:
  const Value& operator*() const { return cur_; }
  const Value* operator->() const { return &cur_; }
  ItemIterator& operator++();
  bool operator==(std::default_sentinel_t) const { return done_; }

 private:
  friend class Items;
  ItemIterator(const Structure* s, std::size_t pos, std::size_t node);
  void load();
  const Structure* s_;
  std::size_t pos_;   // the next byte to read
  std::size_t node_;  // the number of the next array or object
  Value cur_;
  bool done_ = false;
};

class MemberIterator {
 public:
  // Copies keep their name valid (it may point into the iterator).
  MemberIterator(const MemberIterator& o);
  MemberIterator& operator=(const MemberIterator& o);
  const Member& operator*() const { return cur_; }
  const Member* operator->() const { return &cur_; }
  MemberIterator& operator++();
  bool operator==(std::default_sentinel_t) const { return done_; }

 private:
  friend class Members;
  MemberIterator(const Structure* s, std::size_t pos, std::size_t node);
  void load();
  const Structure* s_;
  std::size_t pos_;
  std::size_t node_;
  std::string scratch_;   // a name with escapes, decoded
  bool decoded_ = false;  // the current name is in `scratch_`
  Member cur_;
  bool done_ = false;
};

class Items {
 public:
  ItemIterator begin() const { return ItemIterator(s_, pos_, node_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class Value;
  Items(const Structure* s, std::size_t pos, std::size_t node) : s_(s), pos_(pos), node_(node) {}
  const Structure* s_;
  std::size_t pos_, node_;
};

class Members {
 public:
  MemberIterator begin() const { return MemberIterator(s_, pos_, node_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class Value;
  Members(const Structure* s, std::size_t pos, std::size_t node) : s_(s), pos_(pos), node_(node) {}
  const Structure* s_;
  std::size_t pos_, node_;
};

// A checked text and its structure. Move-only; Values stay valid when it moves.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Value& root() const& { return root_; }
  const Value& root() const&& = delete;
  // So that a document passes where its root value is expected. Not from a
  // temporary: the handle would outlive the structure.
  operator const Value&() const& { return root_; }
  operator const Value&() const&& = delete;

 private:
  friend class Parser;
  explicit Document(std::unique_ptr<Structure> s);
  std::unique_ptr<Structure> s_;
  Value root_;
};

// What may follow the value.
enum class Trailing {
  kWhiteSpaceOnly,  // a whole document: anything but white space is an error
  kIgnored,         // the first value of a stream: what follows is not read
};

// Nesting deeper than this is refused, so hostile input cannot exhaust memory.
inline constexpr std::size_t kMaxDepth = 10000;

// Checks the text. With kIgnored, `consumed` (when given) receives the offset
// just past the value. Errors: the decoder's syntax messages; with kIgnored,
// "EOF" for input without any value and "unexpected EOF" for a cut value.
Result<Document> Parse(std::string_view text, Trailing trailing = Trailing::kWhiteSpaceOnly,
                       std::size_t* consumed = nullptr);
inline Result<Document> Parse(const char* text, Trailing trailing = Trailing::kWhiteSpaceOnly,
                              std::size_t* consumed = nullptr) {
  return Parse(std::string_view(text), trailing, consumed);
}
// A document views its text: a temporary string would be gone before it is read.
Result<Document> Parse(const std::string&& text, Trailing trailing = Trailing::kWhiteSpaceOnly,
                       std::size_t* consumed = nullptr) = delete;

// The JSON type name used in decoding messages: "string", "number", "bool",
// "array", "object", "null".
std::string_view KindName(Kind kind);

}  // namespace json
