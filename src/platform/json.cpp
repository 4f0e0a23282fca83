#include "platform/json.h"

#include <array>
#include <iterator>

#include <fmt/core.h>

#include "platform/utf8.h"

namespace json {

namespace {

using platform::Error;

// How a byte is named in a syntax message: 'x', '"', '\'', '\n', '\x01', 'ÿ'.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string inner;
  switch (c) {
    case '\a': inner = "\\a"; break;
    case '\b': inner = "\\b"; break;
    case '\f': inner = "\\f"; break;
    case '\n': inner = "\\n"; break;
    case '\r': inner = "\\r"; break;
    case '\t': inner = "\\t"; break;
    case '\v': inner = "\\v"; break;
    case '\\': inner = "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        inner = fmt::format("\\x{:02x}", c);
      } else if (c >= 0x80 && (c < 0xA0 || c == 0xAD)) {
        inner = fmt::format("\\u{:04x}", c);  // a byte read as U+0080..U+00FF
      } else {
        utf8::Append(inner, c);
      }
  }
  return "'" + inner + "'";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a run of plain string bytes: the quote, the backslash and
// control bytes.
constexpr auto kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int b = 0; b < 0x20; ++b) stop[b] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

class Parser {
 public:
  Parser(std::string_view text, Trailing trailing) : s_(text), trailing_(trailing) {}

  Result<Value> Run(std::size_t* consumed) {
    SkipSpace();
    if (AtEnd() && trailing_ == Trailing::kIgnored) return std::unexpected(Error("EOF"));
    auto value = ParseTree();
    if (!value) return value;
    if (consumed) *consumed = i_;
    if (trailing_ == Trailing::kWhiteSpaceOnly) {
      SkipSpace();
      if (!AtEnd()) return Syntax("after top-level value");
    }
    return value;
  }

 private:
  struct Frame {
    Value value;
    bool fresh = true;    // an array that has no element yet may close at once
    std::string name;     // the member whose value is being read
    std::size_t first{};  // where this container's children start on the scratch stack
  };

  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(s_[i_])) ++i_;
  }

  std::unexpected<Error> EndOfInput() const {
    return std::unexpected(Error(trailing_ == Trailing::kIgnored ? "unexpected EOF"
                                                                 : "unexpected end of JSON input"));
  }
  // "invalid character 'x' <context>" about the byte at the cursor.
  std::unexpected<Error> Syntax(std::string_view context) const {
    if (AtEnd()) return EndOfInput();
    return std::unexpected(Error(fmt::format(
        "invalid character {} {}", QuoteChar(static_cast<unsigned char>(s_[i_])), context)));
  }

  // Reads values without recursion: `stack_` holds the open arrays and objects.
  Result<Value> ParseTree() {
    for (;;) {
      // Expecting a value.
      SkipSpace();
      if (AtEnd()) return EndOfInput();
      Value done;
      bool have_done = false;
      const char c = s_[i_];
      if (!stack_.empty() && stack_.back().fresh && stack_.back().value.kind == Kind::kArray &&
          c == ']') {
        ++i_;
        done = Close();
        have_done = true;
      } else if (c == '[' || c == '{') {
        if (stack_.size() >= kMaxDepth) return std::unexpected(Error("exceeded max depth"));
        Frame frame;
        frame.value.kind = c == '[' ? Kind::kArray : Kind::kObject;
        frame.value.begin = i_++;
        frame.first = c == '[' ? items_.size() : members_.size();
        stack_.push_back(std::move(frame));
        if (c == '[') continue;
        SkipSpace();
        if (!AtEnd() && s_[i_] == '}') {
          ++i_;
          done = Close();
          have_done = true;
        } else {
          auto name = ReadName();
          if (!name) return std::unexpected(name.error());
          stack_.back().name = std::move(*name);
          continue;
        }
      } else {
        auto scalar = ReadScalar();
        if (!scalar) return scalar;
        done = std::move(*scalar);
        have_done = true;
      }
      if (!have_done) continue;
      // A value is complete: hand it to its container, closing containers as
      // long as their closing bracket follows.
      for (;;) {
        if (stack_.empty()) return done;
        Frame& top = stack_.back();
        SkipSpace();
        if (top.value.kind == Kind::kArray) {
          items_.push_back(std::move(done));
          top.fresh = false;
          if (AtEnd()) return EndOfInput();
          if (s_[i_] == ',') {
            ++i_;
            break;
          }
          if (s_[i_] != ']') return Syntax("after array element");
          ++i_;
          done = Close();
        } else {
          members_.push_back(Member{std::move(top.name), std::move(done)});
          if (AtEnd()) return EndOfInput();
          if (s_[i_] == ',') {
            ++i_;
            SkipSpace();
            auto name = ReadName();
            if (!name) return std::unexpected(name.error());
            top.name = std::move(*name);
            break;
          }
          if (s_[i_] != '}') return Syntax("after object key:value pair");
          ++i_;
          done = Close();
        }
      }
    }
  }

  // Children gather on one scratch stack per kind and move into their
  // container, sized exactly, when it closes: no vector grows by doubling.
  Value Close() {
    Frame& top = stack_.back();
    Value v = std::move(top.value);
    if (v.kind == Kind::kArray) {
      v.items.reserve(items_.size() - top.first);
      v.items.insert(v.items.end(), std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(top.first)),
                     std::make_move_iterator(items_.end()));
      items_.resize(top.first);
    } else {
      v.members.reserve(members_.size() - top.first);
      v.members.insert(v.members.end(),
                       std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(top.first)),
                       std::make_move_iterator(members_.end()));
      members_.resize(top.first);
    }
    stack_.pop_back();
    v.end = i_;
    return v;
  }

  // An object member's name and the colon after it.
  Result<std::string> ReadName() {
    if (AtEnd()) return EndOfInput();
    if (s_[i_] != '"') return Syntax("looking for beginning of object key string");
    auto name = ReadString();
    if (!name) return name;
    SkipSpace();
    if (AtEnd()) return EndOfInput();
    if (s_[i_] != ':') return Syntax("after object key");
    ++i_;
    return name;
  }

  Result<Value> ReadScalar() {
    Value v;
    v.begin = i_;
    const char c = s_[i_];
    if (c == '"') {
      auto text = ReadString();
      if (!text) return std::unexpected(text.error());
      v.kind = Kind::kString;
      v.text = std::move(*text);
    } else if (c == '-' || IsDigit(c)) {
      auto status = ReadNumber();
      if (!status) return std::unexpected(status.error());
      v.kind = Kind::kNumber;
      v.text = std::string(s_.substr(v.begin, i_ - v.begin));
    } else if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      ++i_;
      for (std::size_t k = 1; k < word.size(); ++k, ++i_) {
        if (AtEnd()) return EndOfInput();
        if (s_[i_] != word[k])
          return Syntax(fmt::format("in literal {} (expecting {})", word,
                                    QuoteChar(static_cast<unsigned char>(word[k]))));
      }
      v.kind = c == 'n' ? Kind::kNull : Kind::kBool;
      v.boolean = c == 't';
    } else {
      return Syntax("looking for beginning of value");
    }
    v.end = i_;
    return v;
  }

  platform::Status ReadNumber() {
    if (s_[i_] == '-') {
      ++i_;
      if (AtEnd()) return EndOfInput();
      if (!IsDigit(s_[i_])) return Syntax("in numeric literal");
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && s_[i_] == '.') {
      ++i_;
      if (AtEnd()) return EndOfInput();
      if (!IsDigit(s_[i_])) return Syntax("after decimal point in numeric literal");
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (AtEnd()) return EndOfInput();
      if (!IsDigit(s_[i_])) return Syntax("in exponent of numeric literal");
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    // A number that ends the input is complete only for a whole document.
    return {};
  }

  // Four hexadecimal digits of a \u escape, the cursor on the first.
  Result<char32_t> ReadHex4() {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (AtEnd()) return EndOfInput();
      const int h = HexValue(s_[i_]);
      if (h < 0) return Syntax("in \\u hexadecimal character escape");
      v = (v << 4) | static_cast<char32_t>(h);
    }
    return v;
  }

  // A string with the cursor on its opening quote; returns its decoded text.
  Result<std::string> ReadString() {
    ++i_;
    std::string out;
    for (;;) {
      // Copy the run of plain bytes up to the next quote, backslash or control byte.
      const std::size_t start = i_;
      bool ascii = true;
      while (!AtEnd()) {
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (kStringStop[b]) break;
        ascii &= b < 0x80;
        ++i_;
      }
      const std::string_view run = s_.substr(start, i_ - start);
      if (ascii) {
        out.append(run);
      } else {
        out.append(utf8::Sanitize(run));
      }
      if (AtEnd()) return EndOfInput();
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return out;
      }
      if (b < 0x20) return Syntax("in string literal");
      // A backslash escape.
      ++i_;
      if (AtEnd()) return EndOfInput();
      const char e = s_[i_];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          ++i_;
          auto unit = ReadHex4();
          if (!unit) return std::unexpected(unit.error());
          char32_t c = *unit;
          if (c >= 0xD800 && c <= 0xDFFF) {
            // Only a high surrogate directly followed by an escaped low one
            // makes a character; anything else is a lone surrogate.
            c = utf8::kReplacement;
            if (*unit <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              const std::size_t save = i_;
              i_ += 2;
              auto low = ReadHex4();
              if (!low) return std::unexpected(low.error());
              if (*low >= 0xDC00 && *low <= 0xDFFF) {
                c = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
              } else {
                i_ = save;  // the next escape stands on its own
              }
            }
          }
          utf8::Append(out, c);
          continue;  // the cursor is already past the escape
        }
        default:
          return Syntax("in string escape code");
      }
      ++i_;
    }
  }

  std::string_view s_;
  Trailing trailing_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

}  // namespace

Result<Value> Parse(std::string_view text, Trailing trailing, std::size_t* consumed) {
  return Parser(text, trailing).Run(consumed);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

}  // namespace json
