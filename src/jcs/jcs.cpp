#include "jcs/jcs.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/core.h>

#include "json/json.h"
#include "json/string_scan.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace jcs {

namespace {

using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::Status;

constexpr std::int64_t kLimit = std::int64_t{1} << 53;

// Reads a text as a sequence of UTF-16 code units. Malformed UTF-8 reads as
// U+FFFD, as the JSON reader would have made of it.
class Utf16Reader {
 public:
  explicit Utf16Reader(std::string_view s) : s_(s) {}

  bool done() const { return pending_ == 0 && pos_ >= s_.size(); }

  char16_t next() {
    if (pending_ != 0) {
      const char16_t u = pending_;
      pending_ = 0;
      return u;
    }
    std::size_t n = 1;
    const char32_t c = platform::utf8::Decode(s_, pos_, &n);
    pos_ += n;
    if (c < 0x10000) return static_cast<char16_t>(c);
    const char32_t v = c - 0x10000;
    pending_ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return static_cast<char16_t>(0xD800 + (v >> 10));
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  char16_t pending_ = 0;
};

Status writeString(std::string& buf, std::string_view text) {
  // Plain ASCII, the usual case, is copied as it stands.
  bool ascii = true;
  if (json::PlainRunEnd(text, 0, ascii) == text.size() && ascii) {
    buf.push_back('"');
    buf.append(text);
    buf.push_back('"');
    return {};
  }
  if (!platform::utf8::IsValid(text)) return Fail("jcs: string is not valid UTF-8");
  buf.push_back('"');
  // Every byte of a multi-byte sequence is 0x80 or above, so escaping byte by
  // byte is escaping character by character. Runs that need no escape are
  // copied whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    buf.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '\b':
        buf += "\\b";
        break;
      case '\t':
        buf += "\\t";
        break;
      case '\n':
        buf += "\\n";
        break;
      case '\f':
        buf += "\\f";
        break;
      case '\r':
        buf += "\\r";
        break;
      case '"':
        buf += "\\\"";
        break;
      case '\\':
        buf += "\\\\";
        break;
      default:
        buf += fmt::format("\\u{:04x}", c);
    }
  }
  buf.append(text, run);
  buf.push_back('"');
  return {};
}

// Base 10 with an optional sign and at least one digit, nothing else; fails on
// anything that is not a 64-bit signed integer.
bool parseInt(std::string_view s, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  // Accumulate negatively so that -2^63 fits.
  std::int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_sub_overflow(n, s[i] - '0', &n)) return false;
  }
  if (!negative) {
    if (n == INT64_MIN) return false;
    n = -n;
  }
  out = n;
  return true;
}

Status writeInt(std::string& buf, std::int64_t n) {
  VV_RETURN_IF_ERROR(internal::checkInt(n));
  buf += fmt::format("{}", n);
  return {};
}

Status write(std::string& buf, const Value& value);

Status writeList(std::string& buf, const List& list) {
  buf.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) buf.push_back(',');
    VV_RETURN_IF_ERROR(write(buf, list[i]));
  }
  buf.push_back(']');
  return {};
}

Status writeMap(std::string& buf, const Map& map) {
  std::vector<const Map::value_type*> members;
  members.reserve(map.size());
  for (const auto& m : map) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const Map::value_type* a, const Map::value_type* b) { return internal::less16(a->first, b->first); });
  buf.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) buf.push_back(',');
    VV_RETURN_IF_ERROR(writeString(buf, members[i]->first));
    buf.push_back(':');
    VV_RETURN_IF_ERROR(write(buf, members[i]->second));
  }
  buf.push_back('}');
  return {};
}

struct Writer {
  std::string& buf;

  Status operator()(std::nullptr_t) const {
    buf += "null";
    return {};
  }
  Status operator()(bool b) const {
    buf += b ? "true" : "false";
    return {};
  }
  Status operator()(std::int64_t n) const { return writeInt(buf, n); }
  Status operator()(const Number& n) const {
    std::int64_t v = 0;
    if (!parseInt(n.literal, v)) return Failf("jcs: only integers are supported, got {}", n.literal);
    return writeInt(buf, v);
  }
  Status operator()(const std::string& s) const { return writeString(buf, s); }
  Status operator()(const List& l) const { return writeList(buf, l); }
  Status operator()(const TextList& l) const {
    List values(l.begin(), l.end());
    return writeList(buf, values);
  }
  Status operator()(const Map& m) const { return writeMap(buf, m); }
  Status operator()(double) const { return Fail("jcs: unsupported type float64"); }
};

Status write(std::string& buf, const Value& value) { return std::visit(Writer{buf}, value.storage()); }

// A member name as the reader resolved it, kept for as long as `owned` lives:
// a view into the text when the name had nothing to resolve, else a copy.
std::string_view keepName(std::string_view name, std::string_view text, std::deque<std::string>& owned) {
  if (name.data() >= text.data() && name.data() + name.size() <= text.data() + text.size()) return name;
  return owned.emplace_back(name);
}

// Each object is judged on its own members; names are compared as the reader
// resolved them, so "a" and "\u0061" are the same name. The walk follows the
// document: a member's value is walked before the next name is read, so the
// first duplicate in reading order is the one reported. Iterative, so that
// the deepest nesting the reader accepts cannot exhaust the stack.
Status noDuplicateKeys(const json::Value& root, std::string_view text) {
  // Frames live in a deque: a member iterator keeps a view into itself.
  struct Frame {
    std::optional<json::ItemIterator> items;
    std::optional<json::MemberIterator> members;
    std::unordered_set<std::string_view> seen;
    std::deque<std::string> owned;
  };
  std::deque<Frame> stack;
  const auto enter = [&stack](const json::Value& v) {
    if (v.kind == json::Kind::kArray) stack.emplace_back().items.emplace(v.items().begin());
    if (v.kind == json::Kind::kObject) stack.emplace_back().members.emplace(v.members().begin());
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.items) {
      if (*f.items == std::default_sentinel) {
        stack.pop_back();
        continue;
      }
      const json::Value child = **f.items;
      ++*f.items;
      enter(child);
      continue;
    }
    if (*f.members == std::default_sentinel) {
      stack.pop_back();
      continue;
    }
    const json::Member& m = **f.members;
    if (!f.seen.insert(keepName(m.name, text, f.owned)).second)
      return Failf("jcs: duplicate key {}", platform::Quote(m.name));
    const json::Value child = m.value;
    ++*f.members;
    enter(child);
  }
  return {};
}

// Writes a parsed document by the rules of `write`, as if it had first been
// decoded into a value tree (objects as maps, arrays as lists, numbers as
// literals): the same bytes and the same first error, without building that
// tree and without recursion.
Status writeDocument(std::string& buf, const json::Value& root, std::string_view text) {
  struct Frame {
    std::optional<json::ItemIterator> items;                        // arrays
    std::vector<std::pair<std::string_view, json::Value>> members;  // objects: in canonical order
    std::deque<std::string> owned;
    std::size_t next = 0;
  };
  std::deque<Frame> stack;
  const auto open = [&](const json::Value& v) -> Status {
    switch (v.kind) {
      case json::Kind::kNull:
        return Writer{buf}(nullptr);
      case json::Kind::kBool:
        return Writer{buf}(v.boolean());
      case json::Kind::kNumber:
        return Writer{buf}(Number{v.text()});
      case json::Kind::kString:
        return writeString(buf, v.text());
      case json::Kind::kArray:
        buf.push_back('[');
        stack.emplace_back().items.emplace(v.items().begin());
        return {};
      case json::Kind::kObject: {
        Frame& f = stack.emplace_back();
        for (const json::Member& m : v.members()) f.members.emplace_back(keepName(m.name, text, f.owned), m.value);
        std::sort(f.members.begin(), f.members.end(),
                  [](const auto& a, const auto& b) { return internal::less16(a.first, b.first); });
        buf.push_back('{');
        return {};
      }
    }
    return {};
  };
  VV_RETURN_IF_ERROR(open(root));
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool isArray = f.items.has_value();
    if (isArray ? *f.items == std::default_sentinel : f.next == f.members.size()) {
      buf.push_back(isArray ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (f.next++ > 0) buf.push_back(',');
    if (isArray) {
      const json::Value child = **f.items;
      ++*f.items;
      VV_RETURN_IF_ERROR(open(child));  // may grow the stack: `f` is not used after
    } else {
      const auto& [name, child] = f.members[f.next - 1];
      VV_RETURN_IF_ERROR(writeString(buf, name));
      buf.push_back(':');
      VV_RETURN_IF_ERROR(open(child));
    }
  }
  return {};
}

}  // namespace

Status AppendString(std::string& buf, std::string_view text) { return writeString(buf, text); }

namespace internal {

bool less16(std::string_view a, std::string_view b) {
  Utf16Reader ra(a), rb(b);
  while (!ra.done() && !rb.done()) {
    const char16_t ua = ra.next(), ub = rb.next();
    if (ua != ub) return ua < ub;
  }
  return ra.done() && !rb.done();
}

Status checkInt(std::int64_t n) {
  if (n < -kLimit || n > kLimit) return Failf("jcs: integer {} is beyond 2^53", n);
  return {};
}

}  // namespace internal

Result<std::string> Marshal(const Value& value) {
  std::string buf;
  VV_RETURN_IF_ERROR(write(buf, value));
  return buf;
}

Result<std::string> Canonicalize(std::string_view text) {
  VV_ASSIGN_OR_RETURN(const json::Document doc, json::Parse(text, json::Trailing::kIgnored));
  VV_RETURN_IF_ERROR(noDuplicateKeys(doc.root(), text));
  std::string buf;
  VV_RETURN_IF_ERROR(writeDocument(buf, doc.root(), text));
  return buf;
}

}  // namespace jcs
