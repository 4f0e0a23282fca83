#include "json/json.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <sys/mman.h>

#include <fmt/core.h>

#include "json/string_scan.h"
#include "platform/parallel.h"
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
    case '\a':
      inner = "\\a";
      break;
    case '\b':
      inner = "\\b";
      break;
    case '\f':
      inner = "\\f";
      break;
    case '\n':
      inner = "\\n";
      break;
    case '\r':
      inner = "\\r";
      break;
    case '\t':
      inner = "\\t";
      break;
    case '\v':
      inner = "\\v";
      break;
    case '\\':
      inner = "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        inner = fmt::format("\\x{:02x}", c);
      } else if (c >= 0x80 && (c < 0xA0 || c == 0xAD)) {
        inner = fmt::format("\\u{:04x}", c);  // a byte read as U+0080..U+00FF
      } else {
        platform::utf8::Append(inner, c);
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

}  // namespace

// Where each array and object ends and which one follows it, numbered in
// opening order. Entries live in fixed-size chunks, so the table never holds
// two copies of itself while it grows.
class Structure {
 public:
  explicit Structure(std::string_view text) : text_(text) {}
  Structure(const Structure&) = delete;
  Structure& operator=(const Structure&) = delete;
  ~Structure() {
    for (const Block& b : blocks_) Release(b);
  }

  struct Entry {
    std::size_t end = 0;   // just past the closing bracket
    std::size_t next = 0;  // the number of the first array or object after it
  };

  std::size_t Open() {
    if (count_ % kChunk == 0) AddChunk();
    return count_++;
  }
  void Close(std::size_t node, std::size_t end) {
    Entry& e = at(node);
    e.end = end;
    e.next = count_;
  }
  // Appends the table of a piece checked apart, whose arrays and objects are
  // numbered from 0: they become the next ones here.
  void Append(const Structure& piece) {
    const std::size_t base = count_;
    for (std::size_t n = 0; n < piece.count_;) {
      if (count_ % kChunk == 0) AddChunk();
      Entry* to = &at(count_);
      const Entry* from = &piece.at(n);
      const std::size_t run = std::min({kChunk - count_ % kChunk, kChunk - n % kChunk, piece.count_ - n});
      for (std::size_t i = 0; i < run; ++i) to[i] = Entry{from[i].end, from[i].next + base};
      n += run;
      count_ += run;
    }
  }
  const Entry& at(std::size_t node) const { return chunks_[node / kChunk][node % kChunk]; }
  Entry& at(std::size_t node) { return chunks_[node / kChunk][node % kChunk]; }

  std::string_view text() const { return text_; }

  std::size_t SkipSpace(std::size_t p) const {
    while (p < text_.size() && IsSpace(text_[p])) ++p;
    return p;
  }

  // The value starting at `p` (no white space before it) in checked text;
  // `node` is the number the next array or object there would have.
  Value At(std::size_t p, std::size_t node) const {
    switch (text_[p]) {
      case '{':
        return Value(this, Kind::kObject, p, node);
      case '[':
        return Value(this, Kind::kArray, p, node);
      case '"':
        return Value(this, Kind::kString, p, node);
      case 't':
      case 'f':
        return Value(this, Kind::kBool, p, node);
      case 'n':
        return Value(this, Kind::kNull, p, node);
      default:
        return Value(this, Kind::kNumber, p, node);
    }
  }

  // Just past the value, and the number of the next array or object.
  std::size_t End(const Value& v) const;
  std::size_t NextNode(const Value& v) const {
    return v.kind == Kind::kArray || v.kind == Kind::kObject ? at(v.node_).next : v.node_;
  }

  // Moves past an element of an array or object: true when another follows,
  // and then `pos` is just past the comma.
  bool Advance(const Value& element, std::size_t& pos, std::size_t& node) const {
    pos = SkipSpace(End(element));
    node = NextNode(element);
    if (text_[pos] != ',') return false;
    ++pos;
    return true;
  }

  // Just past the string whose opening quote is at `p`; `plain` tells whether
  // it holds neither escapes nor bytes above 0x7F.
  std::size_t StringEnd(std::size_t p, bool* plain) const {
    ++p;
    bool simple = true;
    for (;;) {
      p = json::PlainRunEnd(text_, p, simple);  // checked text: a quote or a backslash
      if (text_[p] == '"') break;
      simple = false;
      p += 2;
    }
    if (plain) *plain = simple;
    return p + 1;
  }

  std::size_t NumberEnd(std::size_t p) const {
    const auto digit = [this](std::size_t i) { return i < text_.size() && IsDigit(text_[i]); };
    if (text_[p] == '-') ++p;
    if (text_[p] == '0') {
      ++p;
    } else {
      while (digit(p)) ++p;
    }
    if (p < text_.size() && text_[p] == '.' && digit(p + 1)) {
      ++p;
      while (digit(p)) ++p;
    }
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
      if (digit(q)) {
        p = q;
        while (digit(p)) ++p;
      }
    }
    return p;
  }

  // The string whose opening quote is at `p`, decoded into `out`.
  void DecodeString(std::size_t p, std::string& out) const;

 private:
  static constexpr std::size_t kChunk = 4096;
  // A large table takes its chunks from slabs of this size, which the system
  // may back with huge pages: the table of a million-leaf day (16 MB) then
  // costs a few page faults instead of thousands, each dear on a virtual
  // machine. The first chunks come one at a time, so small documents stay small.
  static constexpr std::size_t kSlabBytes = std::size_t{2} << 20;
  static constexpr std::size_t kChunksPerSlab = kSlabBytes / (kChunk * sizeof(Entry));
  static constexpr std::size_t kChunksBeforeSlabs = 2 * kChunksPerSlab;

  // A block of memory for chunks, `bytes` long: a mapped slab or a plain
  // allocation.
  struct Block {
    void* memory;
    std::size_t bytes;
    bool mapped;
  };
  static void Release(const Block& b) {
    if (b.mapped) {
      ::munmap(b.memory, b.bytes);
    } else {
      std::free(b.memory);
    }
  }
  // A slab aligned to its own size, so that the system can back it with one
  // huge page, the address space around it given back at once; null when the
  // system has no room for the reach.
  static void* MapSlab() {
    const std::size_t reach = 2 * kSlabBytes;
    void* mapped = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<char*>(mapped);
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    char* slab = start + (((at + kSlabBytes - 1) & ~(std::uintptr_t{kSlabBytes} - 1)) - at);
    if (slab > start) ::munmap(start, static_cast<std::size_t>(slab - start));
    char* const slabEnd = slab + kSlabBytes;
    if (slabEnd < start + reach) ::munmap(slabEnd, static_cast<std::size_t>(start + reach - slabEnd));
    ::madvise(slab, kSlabBytes, MADV_HUGEPAGE);
    return slab;
  }
  void AddChunk() {
    if (slabLeft_ == 0) {
      blocks_.reserve(blocks_.size() + 1);  // so that noting the block cannot fail
      Block block{nullptr, kChunk * sizeof(Entry), false};
      if (chunks_.size() >= kChunksBeforeSlabs) {
        block.bytes = kSlabBytes;
        block.memory = MapSlab();
        block.mapped = block.memory != nullptr;
      }
      if (block.memory == nullptr) block.memory = std::malloc(block.bytes);
      if (block.memory == nullptr) throw std::bad_alloc();
      blocks_.push_back(block);
      slabNext_ = static_cast<Entry*>(block.memory);
      slabLeft_ = block.bytes / (kChunk * sizeof(Entry));
    }
    std::uninitialized_value_construct_n(slabNext_, kChunk);
    chunks_.push_back(slabNext_);
    slabNext_ += kChunk;
    --slabLeft_;
  }

  std::string_view text_;
  std::vector<Entry*> chunks_;  // each kChunk entries, in `blocks_`
  std::vector<Block> blocks_;
  Entry* slabNext_ = nullptr;  // the next chunk of the last block
  std::size_t slabLeft_ = 0;   // chunks left in the last block
  std::size_t count_ = 0;
};

std::size_t Structure::End(const Value& v) const {
  switch (v.kind) {
    case Kind::kArray:
    case Kind::kObject:
      return at(v.node_).end;
    case Kind::kString:
      return v.end_ != 0 ? v.end_ : StringEnd(v.begin_, nullptr);
    case Kind::kBool:
      return v.begin_ + (text_[v.begin_] == 't' ? 4 : 5);
    case Kind::kNull:
      return v.begin_ + 4;
    case Kind::kNumber:
      return NumberEnd(v.begin_);
  }
  return v.begin_;
}

void Structure::DecodeString(std::size_t p, std::string& out) const {
  const std::string_view s = text_;
  std::size_t i = p + 1;
  for (;;) {
    // Copy the run of plain bytes up to the next quote or backslash.
    const std::size_t start = i;
    bool ascii = true;
    i = json::PlainRunEnd(s, i, ascii);
    const std::string_view run = s.substr(start, i - start);
    if (ascii) {
      out.append(run);
    } else {
      out.append(platform::utf8::Sanitize(run));
    }
    if (s[i] == '"') return;
    // A backslash escape (the text is checked: no control bytes remain).
    ++i;
    switch (s[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        const auto hex4 = [&s](std::size_t at) {
          char32_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<char32_t>(HexValue(s[at + k]));
          return v;
        };
        const char32_t unit = hex4(i + 1);
        i += 5;
        char32_t c = unit;
        if (c >= 0xD800 && c <= 0xDFFF) {
          // Only a high surrogate directly followed by an escaped low one
          // makes a character; anything else is a lone surrogate.
          c = platform::utf8::kReplacement;
          if (unit <= 0xDBFF && s[i] == '\\' && s[i + 1] == 'u') {
            const char32_t low = hex4(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
        }
        platform::utf8::Append(out, c);
        continue;  // the cursor is already past the escape
      }
    }
    ++i;
  }
}

// A long array's elements are checked in pieces of about this many bytes on
// every core, once kSplitAfter bytes of it have been checked in one go and
// the rest of the text holds at least kSplitFrom bytes. Waiting for the array
// to show its length keeps the many short arrays of a large document from
// each starting pieces that would check the text after them in vain.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kSplitFrom = 4 * kPieceBytes;
constexpr std::size_t kSplitAfter = 2 * kPieceBytes;
// Pieces checked ahead of the one being joined.
constexpr std::size_t kPiecesAhead = 16;

// How the check of a run of array elements ended.
enum class PieceEnd {
  kBoundary,  // at the first element past its limit: `at` is just past the comma before it
  kClosed,    // the array closed: `at` is just past the bracket
  kFailed,    // a syntax error, in `error`, at `at`
  kGaveUp,    // its text ran out before one of those
};

// A run of an array's elements from `start`, checked apart from the text
// before it, with its arrays and objects numbered from 0.
struct Piece {
  std::size_t start = 0;
  PieceEnd end = PieceEnd::kGaveUp;
  std::size_t at = 0;
  std::optional<Error> error;
  std::unique_ptr<Structure> structure;
};

// Checks the grammar and notes where every array and object ends, without
// recursion: `stack_` holds the open ones.
//
// A long array is checked in one go up to kSplitAfter bytes and the rest in
// pieces on every core. Each piece but the first
// starts at a guess of where an element begins (just past a comma near its
// place, picked by the look of the first element) and stops at the first
// element past the next piece's place, or gives up when its text, cut a
// piece's length past there, runs out. Pieces are joined in order on the
// calling thread, and a piece counts only when it starts where the one
// before it stopped: a wrong guess (a comma inside a string or a nested
// value) or an element longer than a piece only means that piece is checked
// again from the right place. What is accepted, the first error and its
// message are those of the plain check from the left.
class Parser {
 public:
  Parser(std::string_view text, Trailing trailing)
      : s_(text), text_(text), trailing_(trailing), structure_(std::make_unique<Structure>(text)) {}

  // Checks the elements of an array from `start` (just past a comma),
  // inside `depth` open arrays and objects counting this one, up to the
  // first element past `limit`, reading no byte at or past `cut`.
  static Piece CheckPiece(std::string_view text, Trailing trailing, std::size_t depth, std::size_t start,
                          std::size_t limit, std::size_t cut) {
    Parser p(text, trailing);
    p.s_ = text.substr(0, cut);
    p.i_ = start;
    p.depth_ = depth - 1;
    p.split_ = false;
    p.limit_ = limit;
    p.stack_.push_back(Open{0, true, false});
    Piece piece;
    piece.start = start;
    const platform::Status checked = p.Check();
    piece.at = p.i_;
    if (!checked) {
      if (p.AtEnd() && cut < text.size()) return piece;  // gave up
      piece.end = PieceEnd::kFailed;
      piece.error = checked.error();
    } else {
      piece.end = p.closed_ ? PieceEnd::kClosed : PieceEnd::kBoundary;
    }
    piece.structure = std::move(p.structure_);
    return piece;
  }

  Result<Document> Run(std::size_t* consumed) {
    SkipSpace();
    if (AtEnd() && trailing_ == Trailing::kIgnored) return std::unexpected(Error("EOF"));
    const std::size_t begin = i_;
    VV_RETURN_IF_ERROR(Check());
    if (consumed) *consumed = i_;
    if (trailing_ == Trailing::kWhiteSpaceOnly) {
      SkipSpace();
      if (!AtEnd()) return Syntax("after top-level value");
    }
    const Structure* s = structure_.get();
    Document doc(std::move(structure_));
    doc.root_ = s->At(begin, 0);
    return doc;
  }

 private:
  struct Open {
    std::size_t node;
    bool array;
    bool fresh = true;      // an array that has no element yet may close at once
    std::size_t begin = 0;  // just past the opening bracket
  };

  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(s_[i_])) ++i_;
  }

  std::unexpected<Error> EndOfInput() const {
    return std::unexpected(Error(trailing_ == Trailing::kIgnored ? "unexpected EOF" : "unexpected end of JSON input"));
  }
  // "invalid character 'x' <context>" about the byte at the cursor.
  std::unexpected<Error> Syntax(std::string_view context) const {
    if (AtEnd()) return EndOfInput();
    return std::unexpected(
        Error(fmt::format("invalid character {} {}", QuoteChar(static_cast<unsigned char>(s_[i_])), context)));
  }

  // A piece's own array is closed by whoever joins the pieces: the piece
  // only notes that it closed.
  bool ClosesPiece() {
    closed_ = stack_.size() == 1 && limit_ != kNoLimit;
    return closed_;
  }

  void Close() {
    structure_->Close(stack_.back().node, i_);
    stack_.pop_back();
  }

  platform::Status Check() {
    for (;;) {
      // Expecting a value.
      SkipSpace();
      if (AtEnd()) return EndOfInput();
      const char c = s_[i_];
      if (!stack_.empty() && stack_.back().fresh && stack_.back().array && c == ']') {
        ++i_;
        if (ClosesPiece()) return {};
        Close();
      } else if (c == '[' || c == '{') {
        if (depth_ + stack_.size() >= kMaxDepth) return std::unexpected(Error("exceeded max depth"));
        stack_.push_back(Open{structure_->Open(), c == '[', true, i_ + 1});
        ++i_;
        if (c == '[') {
          continue;
        } else {
          SkipSpace();
          if (!AtEnd() && s_[i_] == '}') {
            ++i_;
            Close();
          } else {
            VV_RETURN_IF_ERROR(CheckName());
            continue;
          }
        }
      } else {
        VV_RETURN_IF_ERROR(CheckScalar());
      }
      // A value is complete: close containers as long as their closing
      // bracket follows.
      for (;;) {
        if (stack_.empty()) return {};
        Open& top = stack_.back();
        SkipSpace();
        if (top.array) {
          top.fresh = false;
          if (AtEnd()) return EndOfInput();
          if (s_[i_] == ',') {
            ++i_;
            // A piece stops at the first element of its array past its limit.
            if (stack_.size() == 1 && limit_ != kNoLimit && i_ > limit_) return {};
            if (LongEnoughToSplit(top)) {
              // The rest is checked in pieces and the array closed, the
              // cursor past its bracket: a value of the next level is complete.
              VV_RETURN_IF_ERROR(CheckInPieces(top.begin));
              continue;
            }
            break;
          }
          if (s_[i_] != ']') return Syntax("after array element");
          ++i_;
          if (ClosesPiece()) return {};
          Close();
        } else {
          if (AtEnd()) return EndOfInput();
          if (s_[i_] == ',') {
            ++i_;
            SkipSpace();
            VV_RETURN_IF_ERROR(CheckName());
            break;
          }
          if (s_[i_] != '}') return Syntax("after object key:value pair");
          ++i_;
          Close();
        }
      }
    }
  }

  // An object member's name and the colon after it.
  platform::Status CheckName() {
    if (AtEnd()) return EndOfInput();
    if (s_[i_] != '"') return Syntax("looking for beginning of object key string");
    VV_RETURN_IF_ERROR(CheckString());
    SkipSpace();
    if (AtEnd()) return EndOfInput();
    if (s_[i_] != ':') return Syntax("after object key");
    ++i_;
    return {};
  }

  platform::Status CheckScalar() {
    const char c = s_[i_];
    if (c == '"') return CheckString();
    if (c == '-' || IsDigit(c)) return CheckNumber();
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      ++i_;
      for (std::size_t k = 1; k < word.size(); ++k, ++i_) {
        if (AtEnd()) return EndOfInput();
        if (s_[i_] != word[k])
          return Syntax(
              fmt::format("in literal {} (expecting {})", word, QuoteChar(static_cast<unsigned char>(word[k]))));
      }
      return {};
    }
    return Syntax("looking for beginning of value");
  }

  platform::Status CheckNumber() {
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
    return {};
  }

  // A string with the cursor on its opening quote; leaves the cursor past it.
  platform::Status CheckString() {
    ++i_;
    bool ascii = true;  // not needed here
    for (;;) {
      i_ = json::PlainRunEnd(s_, i_, ascii);
      if (AtEnd()) return EndOfInput();
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return {};
      }
      if (b < 0x20) return Syntax("in string literal");
      // A backslash escape.
      ++i_;
      if (AtEnd()) return EndOfInput();
      switch (s_[i_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          ++i_;
          for (int k = 0; k < 4; ++k, ++i_) {
            if (AtEnd()) return EndOfInput();
            if (HexValue(s_[i_]) < 0) return Syntax("in \\u hexadecimal character escape");
          }
          continue;  // the cursor is already past the escape
        default:
          return Syntax("in string escape code");
      }
      ++i_;
    }
  }

  // Just past the first comma at or after `from`, within a piece's length,
  // that stands between two elements looking like the array's first one
  // (objects: "},{", arrays: "],[", anything else: any comma), white space
  // allowed around it; nullopt when there is none.
  std::optional<std::size_t> GuessStart(std::size_t from, char first) const {
    const char open = first == '{' || first == '[' ? first : 0;
    const char close = open == '{' ? '}' : ']';
    const std::size_t end = std::min(s_.size(), from + kPieceBytes);
    for (std::size_t c = from; c < end; ++c) {
      c = s_.find(',', c);
      if (c == std::string_view::npos || c >= end) return std::nullopt;
      if (open == 0) return c + 1;
      std::size_t before = c;
      std::size_t after = c + 1;
      while (before > 0 && IsSpace(s_[before - 1])) --before;
      while (after < s_.size() && IsSpace(s_[after])) ++after;
      if (before > 0 && s_[before - 1] == close && after < s_.size() && s_[after] == open) return c + 1;
    }
    return std::nullopt;
  }

  // Whether the rest of `array`, whose element the cursor is at (just past a
  // comma), is checked in pieces.
  bool LongEnoughToSplit(const Open& array) const {
    return split_ && i_ - array.begin >= kSplitAfter && s_.size() - i_ >= kSplitFrom && platform::UsableCores() >= 2;
  }

  // The rest of the innermost array, which opened at `arrayBegin` (just past
  // its bracket) and whose element the cursor is at (just past a comma),
  // checked in pieces on every core and closed, the cursor past its closing
  // bracket.
  platform::Status CheckInPieces(std::size_t arrayBegin) {
    const std::size_t begin = i_;
    std::size_t firstAt = arrayBegin;
    while (firstAt < s_.size() && IsSpace(s_[firstAt])) ++firstAt;
    const char first = firstAt < s_.size() ? s_[firstAt] : ' ';
    const std::size_t pieces = (s_.size() - begin + kPieceBytes - 1) / kPieceBytes;
    const std::size_t depth = depth_ + stack_.size();
    const auto place = [&](std::size_t k) { return std::min(s_.size(), begin + k * kPieceBytes); };
    const auto check = [&](std::size_t start, std::size_t k, std::size_t cut) {
      return CheckPiece(text_, trailing_, depth, start, place(k + 1), cut);
    };
    std::size_t expected = begin;  // where the next piece must start
    std::optional<Error> failed;
    bool closed = false;
    platform::OrderedMap<Piece>(
        pieces, platform::UsableCores(), kPiecesAhead,
        [&](unsigned, std::size_t k) {
          const std::optional<std::size_t> start = k == 0 ? begin : GuessStart(place(k), first);
          if (!start) {
            Piece none;  // checked when its turn comes
            none.start = s_.size();
            return none;
          }
          return check(*start, k, std::min(s_.size(), std::max(*start, place(k + 1)) + kPieceBytes));
        },
        [&](std::size_t k, Piece&& piece) {
          if (piece.start != expected || piece.end == PieceEnd::kGaveUp) piece = check(expected, k, s_.size());
          structure_->Append(*piece.structure);
          expected = piece.at;
          if (piece.end == PieceEnd::kFailed) failed = std::move(piece.error);
          closed = piece.end == PieceEnd::kClosed;
          return piece.end == PieceEnd::kBoundary;
        });
    if (!failed && !closed) {
      // The last piece reaches the end of the text, so it closes or fails;
      // this finishes the check should that ever change.
      Piece rest = check(expected, pieces, s_.size());
      structure_->Append(*rest.structure);
      expected = rest.at;
      if (rest.end == PieceEnd::kFailed) failed = std::move(rest.error);
    }
    i_ = expected;
    if (failed) return std::unexpected(std::move(*failed));
    Close();
    return {};
  }

  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

  std::string_view s_;     // the text this check may read
  std::string_view text_;  // the whole text
  Trailing trailing_;
  std::size_t i_ = 0;
  std::vector<Open> stack_;
  std::unique_ptr<Structure> structure_;
  std::size_t depth_ = 0;         // arrays and objects open around those in `stack_`
  bool split_ = true;             // long arrays may be checked in pieces
  std::size_t limit_ = kNoLimit;  // a piece: stop at the first element of its array past here
  bool closed_ = false;           // a piece: its array closed
};

Document::Document(std::unique_ptr<Structure> s) : s_(std::move(s)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::size_t Value::end() const { return s_ ? s_->End(*this) : begin_; }

std::string_view Value::raw() const { return s_ ? s_->text().substr(begin_, end() - begin_) : std::string_view(); }

bool Value::boolean() const { return kind == Kind::kBool && s_->text()[begin_] == 't'; }

void Value::text(std::string& out) const {
  out.clear();
  if (kind == Kind::kString) {
    bool simple = false;
    const std::size_t end = s_->StringEnd(begin_, &simple);
    end_ = end;
    if (simple) {
      out.assign(s_->text().substr(begin_ + 1, end - begin_ - 2));
    } else {
      s_->DecodeString(begin_, out);
    }
  } else if (kind == Kind::kNumber) {
    out.assign(raw());
  }
}

std::string Value::text() const {
  std::string out;
  text(out);
  return out;
}

bool Value::plain(std::string_view& out) const {
  if (kind == Kind::kNumber) {
    out = raw();
    return true;
  }
  if (kind != Kind::kString) return false;
  bool simple = false;
  const std::size_t end = s_->StringEnd(begin_, &simple);
  end_ = end;
  if (simple) out = s_->text().substr(begin_ + 1, end - begin_ - 2);
  return simple;
}

Items Value::items() const {
  if (kind != Kind::kArray) return Items(s_, 0, 0);
  return Items(s_, begin_ + 1, node_ + 1);
}

Members Value::members() const {
  if (kind != Kind::kObject) return Members(s_, 0, 0);
  return Members(s_, begin_ + 1, node_ + 1);
}

ItemIterator::ItemIterator(const Structure* s, std::size_t pos, std::size_t node) : s_(s), pos_(pos), node_(node) {
  if (pos_ == 0) {
    done_ = true;  // not an array
    return;
  }
  load();
}

void ItemIterator::load() {
  pos_ = s_->SkipSpace(pos_);
  if (s_->text()[pos_] == ']') {
    done_ = true;
    return;
  }
  cur_ = s_->At(pos_, node_);
}

ItemIterator& ItemIterator::operator++() {
  if (s_->Advance(cur_, pos_, node_)) {
    load();
  } else {
    done_ = true;
  }
  return *this;
}

MemberIterator::MemberIterator(const Structure* s, std::size_t pos, std::size_t node) : s_(s), pos_(pos), node_(node) {
  if (pos_ == 0) {
    done_ = true;  // not an object
    return;
  }
  load();
}

MemberIterator::MemberIterator(const MemberIterator& o)
    : s_(o.s_), pos_(o.pos_), node_(o.node_), scratch_(o.scratch_), decoded_(o.decoded_), cur_(o.cur_), done_(o.done_) {
  if (decoded_) cur_.name = scratch_;
}

MemberIterator& MemberIterator::operator=(const MemberIterator& o) {
  if (this != &o) {
    s_ = o.s_;
    pos_ = o.pos_;
    node_ = o.node_;
    scratch_ = o.scratch_;
    decoded_ = o.decoded_;
    cur_ = o.cur_;
    done_ = o.done_;
    if (decoded_) cur_.name = scratch_;
  }
  return *this;
}

void MemberIterator::load() {
  const std::string_view text = s_->text();
  pos_ = s_->SkipSpace(pos_);
  if (text[pos_] == '}') {
    done_ = true;
    return;
  }
  bool simple = false;
  const std::size_t end = s_->StringEnd(pos_, &simple);
  decoded_ = !simple;
  if (simple) {
    cur_.name = text.substr(pos_ + 1, end - pos_ - 2);
  } else {
    scratch_.clear();
    s_->DecodeString(pos_, scratch_);
    cur_.name = scratch_;
  }
  pos_ = s_->SkipSpace(s_->SkipSpace(end) + 1);  // past the colon
  cur_.value = s_->At(pos_, node_);
}

MemberIterator& MemberIterator::operator++() {
  if (s_->Advance(cur_.value, pos_, node_)) {
    load();
  } else {
    done_ = true;
  }
  return *this;
}

Result<Document> Parse(std::string_view text, Trailing trailing, std::size_t* consumed) {
  return Parser(text, trailing).Run(consumed);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace json
