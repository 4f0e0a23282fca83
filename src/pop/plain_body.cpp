#include "pop/plain_body.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/decode.h"
#include "pop/batch.h"

namespace pop {

namespace {

// Unknown members may hold nested values; deeper ones are left to the full reader.
constexpr int kMaxSkipDepth = 32;

// Digits of a whole number read here; a longer one is left to the full
// reader, which also tells whether it fits 64 bits.
constexpr std::size_t kMaxDigits = 18;

// A cursor over the body. Every read either consumes what it names and
// returns true, or returns false: the body is then outside the plain shape
// or faulty, and the caller gives up.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool eat(char c) {
    space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool atEnd() {
    space();
    return p_ == end_;
  }

  bool null() {
    space();
    return word("null");
  }

  // A string of ASCII text without escapes: its bytes are its value.
  bool plainString(std::string_view& out) {
    space();
    if (p_ == end_ || *p_ != '"') return false;
    const char* first = ++p_;
    // Eight bytes at a time up to the first that is not plain text.
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      if (const std::uint64_t stops = notPlain(word); stops != 0) {
        p_ += std::countr_zero(stops) / 8;
        return closeString(first, out);
      }
      p_ += 8;
    }
    while (p_ != end_ && isPlain(static_cast<unsigned char>(*p_))) ++p_;
    return closeString(first, out);
  }

  // A whole number of at most kMaxDigits digits, as JSON writes it.
  bool wholeNumber(std::int64_t& out) {
    space();
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    const char* first = p_;
    while (p_ != end_ && isDigit(*p_)) ++p_;
    const auto digits = static_cast<std::size_t>(p_ - first);
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && *first == '0')) return false;
    std::int64_t n = 0;
    for (const char* d = first; d != p_; ++d) n = n * 10 + (*d - '0');
    // A fraction or an exponent makes it no whole number for the full reader either.
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = negative ? -n : n;
    return true;
  }

  // Any JSON value, checked and passed over.
  bool skipValue(int depth = 0) {
    space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return skipString();
      case '{':
        return depth < kMaxSkipDepth && skipObject(depth + 1);
      case '[':
        return depth < kMaxSkipDepth && skipArray(depth + 1);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return skipNumber();
    }
  }

 private:
  static bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // A high bit in each byte of `word` (loaded in memory order) that is a
  // quote, a backslash, a control character or not ASCII. Only the lowest
  // one is exact: the subtractions may mark bytes above it, never below.
  static std::uint64_t notPlain(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t quotes = zeroBytes(word ^ (kOnes * '"'));
    const std::uint64_t backslashes = zeroBytes(word ^ (kOnes * '\\'));
    const std::uint64_t controls = (word - kOnes * 0x20) & ~word & kHighs;
    return quotes | backslashes | controls | (word & kHighs);
  }

  // The cursor on the byte that ended a plain run: the string's value when
  // it is the closing quote.
  bool closeString(const char* first, std::string_view& out) {
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(first, static_cast<std::size_t>(p_ - first));
    ++p_;
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  bool digits() {
    const char* first = p_;
    while (p_ != end_ && isDigit(*p_)) ++p_;
    return p_ != first;
  }

  bool skipNumber() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  // A string whose escapes are well formed, ASCII throughout.
  bool skipString() {
    for (++p_; p_ != end_; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') continue;
      if (++p_ == end_) return false;
      if (*p_ == 'u') {
        for (int k = 0; k < 4; ++k)
          if (++p_ == end_ || !isHex(*p_)) return false;
      } else if (std::strchr("\"\\/bfnrt", *p_) == nullptr || *p_ == '\0') {
        return false;
      }
    }
    return false;
  }

  bool skipObject(int depth) {
    ++p_;
    if (eat('}')) return true;
    do {
      if (!skipName() || !eat(':') || !skipValue(depth)) return false;
    } while (eat(','));
    return eat('}');
  }

  bool skipArray(int depth) {
    ++p_;
    if (eat(']')) return true;
    do {
      if (!skipValue(depth)) return false;
    } while (eat(','));
    return eat(']');
  }

  bool skipName() {
    space();
    return p_ != end_ && *p_ == '"' && skipString();
  }

  const char* p_;
  const char* end_;
};

// Which of `keys` a member name selects, as the full reader matches names:
// an exact match first, then one without regard to letter case; -1 for none.
template <std::size_t N>
int fieldOf(std::string_view name, const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == name) return static_cast<int>(i);
  for (std::size_t i = 0; i < N; ++i)
    if (json::NameMatches(name, keys[i])) return static_cast<int>(i);
  return -1;
}

constexpr std::array<std::string_view, 3> kBatchKeys{"schema", "batch_seq", "events"};
enum BatchField { kSchema, kBatchSeq, kEvents };

constexpr std::array<std::string_view, 1> kScreenKeys{"power"};

// The text members of an event by EventField; the others are read apart.
constexpr std::array<std::string Event::*, kScreen> kTextMembers{
    &Event::Kind,  &Event::At,  &Event::ApprovalNumber, &Event::PlayID,      nullptr,          &Event::Code, nullptr,
    &Event::Start, &Event::End, &Event::Slot,           &Event::MediaSHA256, &Event::Structure};

// Names and strings are plain strings here; the full reader takes the rest.
bool memberName(Cursor& in, std::string_view& name) { return in.plainString(name) && in.eat(':'); }

// A "screen" member: counting does not look at it, but a fault in it is the
// body's fault.
bool checkScreen(Cursor& in) {
  if (in.null()) return true;
  if (!in.eat('{')) return false;
  if (in.eat('}')) return true;
  do {
    std::string_view name, text;
    if (!memberName(in, name)) return false;
    if (fieldOf(name, kScreenKeys) == 0) {
      if (!in.null() && !in.plainString(text)) return false;
    } else if (!in.skipValue()) {
      return false;
    }
  } while (in.eat(','));
  return in.eat('}');
}

// One member of an event into `e`; null leaves it as it is.
bool eventMember(Cursor& in, Event& e) {
  std::string_view name;
  if (!memberName(in, name)) return false;
  const int field = fieldOf(name, kEventKeys);
  switch (field) {
    case -1:
      return in.skipValue();
    case kScreen:
      return checkScreen(in);
    case kDurationMS:
      return in.null() || in.wholeNumber(e.DurationMS);
    case kSeq:
      return in.null() || in.wholeNumber(e.Seq);
    default: {
      if (in.null()) return true;
      std::string_view text;
      if (!in.plainString(text)) return false;
      (e.*kTextMembers[field]).assign(text);
      return true;
    }
  }
}

// An element of "events": an object, or null for an empty event.
bool readEvent(Cursor& in, Event& e) {
  ClearKeepingRoom(e);
  if (in.null()) return true;
  if (!in.eat('{')) return false;
  if (in.eat('}')) return true;
  do {
    if (!eventMember(in, e)) return false;
  } while (in.eat(','));
  return in.eat('}');
}

// The "events" list, each event counted as it is read.
bool countEvents(Cursor& in, const CountContext& ctx, Counter& counter, Event& e) {
  counter.Restart();
  if (in.null()) return true;
  if (!in.eat('[')) return false;
  if (in.eat(']')) return true;
  do {
    if (!readEvent(in, e)) return false;
    counter.Add(Assess(e, ctx));
  } while (in.eat(','));
  return in.eat(']');
}

}  // namespace

std::optional<CountResult> CountPlainBody(std::string_view body, const CountContext& ctx) {
  Cursor in(body);
  Counter counter(ctx.MarkBefore);
  Event event;
  std::string schema;
  if (!in.eat('{')) return std::nullopt;
  if (!in.eat('}')) {
    do {
      std::string_view name, text;
      std::int64_t seq = 0;
      if (!memberName(in, name)) return std::nullopt;
      bool ok = true;
      switch (fieldOf(name, kBatchKeys)) {
        case kSchema:
          if (in.null()) break;
          ok = in.plainString(text);
          if (ok) schema.assign(text);
          break;
        case kBatchSeq:
          ok = in.null() || in.wholeNumber(seq);
          break;
        case kEvents:
          ok = countEvents(in, ctx, counter, event);
          break;
        default:
          ok = in.skipValue();
      }
      if (!ok) return std::nullopt;
    } while (in.eat(','));
    if (!in.eat('}')) return std::nullopt;
  }
  if (!in.atEnd() || schema != kBatchSchema) return std::nullopt;
  return std::move(counter.result());
}

}  // namespace pop
