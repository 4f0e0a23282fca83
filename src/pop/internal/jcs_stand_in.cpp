/*
 * Turns a value tree into canonical JSON in one recursive descent that appends to a single string.
 * Marshal owns that string and returns it only when the whole walk succeeds, so text written
 * before a failure is dropped with it. Member names are sorted in a UTF-16 copy, while the text
 * written keeps their original UTF-8 bytes.
 */
#include "pop/internal/jcs_stand_in.h"

#include <algorithm>

#include <fmt/core.h>

#include "platform/utf8.h"

namespace jcs {

namespace {

constexpr std::int64_t kMaxInt = std::int64_t{1} << 53;

// Code points from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
// 0xDE00. It therefore sorts before U+FB01, though its UTF-8 bytes sort after.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    char32_t c = utf8::Decode(s, i, &n);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

platform::Status writeString(std::string& out, const std::string& s) {
  if (!utf8::IsValid(s)) return platform::Fail("jcs: string is not valid UTF-8");
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out.push_back(ch);
    }
  }
  out.push_back('"');
  return {};
}

platform::Status write(std::string& out, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value.v)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value.v)) {
    out += *b ? "true" : "false";
  } else if (const std::int64_t* n = std::get_if<std::int64_t>(&value.v)) {
    // The bound itself passes: 9007199254740992 is written, 9007199254740993 is refused.
    if (*n > kMaxInt || *n < -kMaxInt) return platform::Failf("jcs: integer {} is beyond 2^53", *n);
    out += fmt::format("{}", *n);
  } else if (const std::string* s = std::get_if<std::string>(&value.v)) {
    return writeString(out, *s);
  } else if (const Array* a = std::get_if<Array>(&value.v)) {
    out.push_back('[');
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out.push_back(',');
      VV_RETURN_IF_ERROR(write(out, (*a)[i]));
    }
    out.push_back(']');
  } else {
    const Object& o = std::get<Object>(value.v);
    // The map iterates in byte order, so names are sorted again here. The pointers refer to the
    // map's own keys, which stay put because the tree is const.
    std::vector<std::pair<std::u16string, const std::string*>> names;
    for (const auto& [name, member] : o) names.emplace_back(utf16(name), &name);
    std::sort(names.begin(), names.end());
    out.push_back('{');
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.push_back(',');
      VV_RETURN_IF_ERROR(writeString(out, *names[i].second));
      out.push_back(':');
      VV_RETURN_IF_ERROR(write(out, o.at(*names[i].second)));
    }
    out.push_back('}');
  }
  return {};
}

}  // namespace

platform::Result<std::string> Marshal(const Value& value) {
  std::string out;
  VV_RETURN_IF_ERROR(write(out, value));
  return out;
}

}  // namespace jcs
