#include "ledger/plain_day.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/decode.h"
#include "json/json.h"
#include "json/string_scan.h"
#include "ledger/decode.h"
#include "platform/parallel.h"

namespace ledger {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Leaves are summarized in runs of this many, as the whole-file reader does:
// a power of two, so each full run is one whole subtree whose root its
// worker folds (LeafSummary::Append).
constexpr std::size_t kLeavesPerRun = 4096;

// Buffers in turn: the reader fills one while the workers check the runs of
// the others.
constexpr std::size_t kBuffers = 4;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// Past the string that opens at t[i], escapes and all, or kNone.
std::size_t skipString(std::string_view t, std::size_t i) {
  for (++i;;) {
    bool ascii = true;
    i = json::PlainRunEnd(t, i, ascii);
    if (i >= t.size()) return kNone;
    if (t[i] == '"') return i + 1;
    i += t[i] == '\\' ? 2 : 1;
  }
}

// Past the value that starts at t[i], or kNone. Only finds where a valid
// value ends: the grammar is checked later, on the text around the leaves.
std::size_t skipValue(std::string_view t, std::size_t i) {
  std::size_t depth = 0;
  do {
    if (i >= t.size()) return kNone;
    const char c = t[i];
    if (c == '"') {
      i = skipString(t, i);
      if (i == kNone) return kNone;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return kNone;
      --depth;
      ++i;
    } else if (depth > 0) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < t.size() && !isSpace(t[i]) && std::strchr(",:{}[]\"", t[i]) == nullptr) ++i;
      return i > start ? i : kNone;
    }
  } while (depth > 0);
  return i;
}

// A member's value as a count, when it is written as digits alone.
std::optional<std::uint64_t> digits(std::string_view value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Where the list of leaves opens (its '['), when the text is an object whose
// members up to "leaves" lie in `t` and are named without escapes, and no
// member before it is named "leaves" in other letter case; else kNone.
// `declared` gets the "leaf_count" member when one before the list is
// written as digits: the progress shown until the list is read.
std::size_t findLeavesList(std::string_view t, std::optional<std::uint64_t>& declared) {
  std::size_t i = skipSpace(t, 0);
  if (i >= t.size() || t[i] != '{') return kNone;
  ++i;
  for (;;) {
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] != '"') return kNone;
    bool ascii = true;
    const std::size_t close = json::PlainRunEnd(t, i + 1, ascii);
    if (close >= t.size() || t[close] != '"' || !ascii) return kNone;
    const std::string_view name = t.substr(i + 1, close - i - 1);
    i = skipSpace(t, close + 1);
    if (i >= t.size() || t[i] != ':') return kNone;
    i = skipSpace(t, i + 1);
    if (json::NameMatches(name, "leaves")) return name == "leaves" && i < t.size() && t[i] == '[' ? i : kNone;
    const std::size_t value = i;
    i = skipValue(t, i);
    if (i == kNone) return kNone;
    if (name == "leaf_count") declared = digits(t.substr(value, i - value));
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] != ',') return kNone;
    ++i;
  }
}

// The quick look at the list of leaves. In the plain shape no string holds a
// backslash, so quotes open and close strings one for one; a leaf starts at
// each '{' outside strings, and the list ends at the first ']' outside them.
// Whatever this misreads in another shape, the check of the runs refuses.
class ListScanner {
 public:
  enum class Stop { kMore, kListEnd, kBackslash };

  // Scans text[at, to), calling onLeaf(position) at each leaf start; `at`
  // ends at the list's ']' or the backslash, or at `to`.
  template <class OnLeaf>
  Stop Scan(const char* text, std::size_t& at, std::size_t to, OnLeaf&& onLeaf) {
#if defined(__SSE2__)
    // Sixty-four bytes at a time: a bit per byte for each kind of byte looked
    // for, and the bytes inside strings from the running parity of quotes.
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                  close = _mm_set1_epi8(']');
    while (at + 64 <= to) {
      std::uint64_t q = 0, b = 0, o = 0, c = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 16 * k));
        const auto mask = [&w, k](__m128i byte) {
          return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, byte))))
                 << (16 * k);
        };
        q |= mask(quote);
        b |= mask(slash);
        o |= mask(open);
        c |= mask(close);
      }
      // Bit i of `inside` is set when byte i is inside a string (or opens one).
      std::uint64_t inside = q;
      for (unsigned shift = 1; shift < 64; shift *= 2) inside ^= inside << shift;
      if (inString_) inside = ~inside;
      const std::uint64_t ends = c & ~inside;
      const std::uint64_t before = ends != 0 ? (ends & (0 - ends)) - 1 : ~std::uint64_t{0};
      if ((b & before) != 0) {
        at += static_cast<unsigned>(std::countr_zero(b));
        return Stop::kBackslash;
      }
      for (std::uint64_t starts = o & ~inside & before; starts != 0; starts &= starts - 1)
        onLeaf(at + static_cast<unsigned>(std::countr_zero(starts)));
      if (ends != 0) {
        at += static_cast<unsigned>(std::countr_zero(ends));
        return Stop::kListEnd;
      }
      inString_ = (inside >> 63) != 0;
      at += 64;
    }
#endif
    for (; at < to; ++at) {
      const char c = text[at];
      if (c == '\\') return Stop::kBackslash;
      if (c == '"') {
        inString_ = !inString_;
      } else if (!inString_ && c == '{') {
        onLeaf(at);
      } else if (!inString_ && c == ']') {
        return Stop::kListEnd;
      }
    }
    return Stop::kMore;
  }

 private:
  bool inString_ = false;
};

// The text of a leaf is its canonical form when it is written without white
// space and holds exactly the four members of that form, in its order: the
// service writes its leaves so.
bool isCanonical(LeafView& leaf, const std::array<std::string_view*, 4>& given) {
  const bool subject = leaf.Kind != "issued" && leaf.Kind != "revoked";
  const std::array<std::string_view*, 4> canonical =
      subject ? std::array{&leaf.Time, &leaf.Kind, &leaf.SHA256, &leaf.Subject}
              : std::array{&leaf.ApprovalNumber, &leaf.Kind, &leaf.ManifestSHA256,
                           leaf.Kind == "revoked" ? &leaf.RevokedAt : &leaf.SignedAt};
  return given == canonical;
}

// Reads the leaf at t[i] when its text is its canonical form, as the service
// writes it: names and punctuation are matched as they stand, and only the
// values are scanned. False, with `i` where it was, for any other text.
bool readCanonicalLeaf(std::string_view t, std::size_t& i, LeafView& leaf) {
  std::size_t j = i;
  const auto literal = [&t, &j](std::string_view text) {
    if (t.compare(j, text.size(), text) != 0) return false;
    j += text.size();
    return true;
  };
  const auto value = [&t, &j](std::string_view& into) {
    bool ascii = true;
    const std::size_t close = json::PlainRunEnd(t, j, ascii);
    if (close >= t.size() || t[close] != '"' || !ascii) return false;
    into = t.substr(j, close - j);
    j = close;
    return true;
  };
  leaf = LeafView{};
  if (literal(R"({"approval_number":")")) {
    if (!value(leaf.ApprovalNumber) || !literal(R"(","kind":")") || !value(leaf.Kind) ||
        !literal(R"(","manifest_sha256":")") || !value(leaf.ManifestSHA256))
      return false;
    const bool revoked = leaf.Kind == "revoked";
    if (!revoked && leaf.Kind != "issued") return false;
    if (!literal(revoked ? R"(","revoked_at":")" : R"(","signed_at":")") ||
        !value(revoked ? leaf.RevokedAt : leaf.SignedAt) || !literal(R"("})"))
      return false;
  } else if (literal(R"({"at":")")) {
    if (!value(leaf.Time) || !literal(R"(","kind":")") || !value(leaf.Kind) || !literal(R"(","sha256":")") ||
        !value(leaf.SHA256) || !literal(R"(","subject":")") || !value(leaf.Subject) || !literal(R"("})"))
      return false;
    if (leaf.Kind == "issued" || leaf.Kind == "revoked") return false;
  } else {
    return false;
  }
  leaf.plain = true;
  i = j;
  return true;
}

// Checks a run of leaves in the plain shape and adds them to `out`: `count`
// leaves separated by commas, each an object of exactly named members with
// plain ASCII string values, and after the last one a comma (`more` runs
// follow) or nothing, white space allowed between tokens. False for anything
// else.
bool summarizePlainRun(std::string_view t, std::size_t count, bool more, LeafSummary& out) {
  std::size_t i = 0;
  bool compact = true;  // no white space in the leaf so far
  const auto space = [&t, &i, &compact] {
    const std::size_t next = skipSpace(t, i);
    compact = compact && next == i;
    i = next;
  };
  const auto plainString = [&t, &i](std::string_view& into) {
    if (i >= t.size() || t[i] != '"') return false;
    bool ascii = true;
    const std::size_t close = json::PlainRunEnd(t, i + 1, ascii);
    if (close >= t.size() || t[close] != '"' || !ascii) return false;
    into = t.substr(i + 1, close - i - 1);
    i = close + 1;
    return true;
  };
  LeafView leaf;
  std::array<std::string_view*, 4> given{};  // the first four members, in order
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) {
      i = skipSpace(t, i);
      if (i >= t.size() || t[i] != ',') return false;
      i = skipSpace(t, i + 1);
    }
    if (i >= t.size() || t[i] != '{') return false;
    const std::size_t start = i;
    if (readCanonicalLeaf(t, i, leaf)) {
      out.Add(leaf, t.substr(start, i - start));
      continue;
    }
    ++i;
    compact = true;
    space();
    leaf = LeafView{};
    std::size_t members = 0;
    if (i < t.size() && t[i] == '}') {
      ++i;
    } else {
      for (;;) {
        std::string_view name, value;
        if (!plainString(name)) return false;
        space();
        if (i >= t.size() || t[i] != ':') return false;
        ++i;
        space();
        if (!plainString(value)) return false;
        std::string_view* member = ViewedMember(leaf, name);
        if (member == nullptr) return false;
        *member = value;  // a later member of the same name wins, as in decoding
        if (members < given.size()) given[members] = member;
        ++members;
        space();
        if (i < t.size() && t[i] == ',') {
          ++i;
          space();
          continue;
        }
        if (i >= t.size() || t[i] != '}') return false;
        ++i;
        break;
      }
    }
    leaf.plain = true;
    const bool canonical = compact && members == given.size() && isCanonical(leaf, given);
    out.Add(leaf, canonical ? t.substr(start, i - start) : std::string_view());
  }
  i = skipSpace(t, i);
  if (more) {
    if (i >= t.size() || t[i] != ',') return false;
    i = skipSpace(t, i + 1);
  }
  return i == t.size();
}

// A run of leaves handed to the workers: bytes of one buffer.
struct Run {
  std::size_t number;
  std::size_t buffer;
  std::string_view text;
  std::size_t leaves;
  bool more;  // runs follow it
};

// Workers that check and summarize runs as the reader finds them. Each
// buffer counts its runs still in work, so that the reader refills it only
// once they are done. A run outside the plain shape stops the work.
//
// The threads start with the first run that others follow: a day of one run
// (most days) is checked by the reader itself, since threads started for it
// would only hand it back and forth.
class RunWorkers {
 public:
  RunWorkers(unsigned workers, progress::Counter* progress) : progress_(progress), wanted_(workers) {}
  RunWorkers(const RunWorkers&) = delete;
  RunWorkers& operator=(const RunWorkers&) = delete;
  ~RunWorkers() {
    failed_ = true;  // runs still queued are dropped unread
    stop();
  }

  void Submit(const Run& run) {
    if (run.more) start();
    std::unique_lock lock(m_);
    if (summaries_.size() <= run.number) summaries_.resize(run.number + 1);
    ++inWork_[run.buffer];
    if (threads_.empty()) {
      lock.unlock();
      process(run);
      return;
    }
    queue_.push_back(run);
    wakeWorkers_.notify_one();
  }

  // Waits until no run of `buffer` is in work.
  void WaitFor(std::size_t buffer) {
    std::unique_lock lock(m_);
    wakeReader_.wait(lock, [&] { return inWork_[buffer] == 0; });
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // The summaries of all runs in order, once every run is done; nothing when
  // one was outside the plain shape.
  std::optional<std::vector<LeafSummary>> Finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
    if (failed()) return std::nullopt;
    return std::move(summaries_);
  }

 private:
  void start() {
    for (; wanted_ > 0; --wanted_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::exception&) {
        wanted_ = 0;  // fewer threads, or none: the reader checks runs itself
        break;
      }
    }
  }

  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      wakeWorkers_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const Run run = queue_.front();
      queue_.pop_front();
      lock.unlock();
      process(run);
      lock.lock();
    }
  }

  void process(const Run& run) {
    LeafSummary summary;
    summary.Clear(false);
    bool plain = false;
    if (!failed()) {
      try {
        plain = summarizePlainRun(run.text, run.leaves, run.more, summary);
      } catch (...) {
        std::lock_guard lock(m_);
        if (!error_) error_ = std::current_exception();
      }
    }
    if (plain) progress::Add(progress_, run.leaves);
    std::lock_guard lock(m_);
    if (plain) {
      summaries_[run.number] = std::move(summary);
    } else {
      failed_ = true;
    }
    --inWork_[run.buffer];
    wakeReader_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    wakeWorkers_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  progress::Counter* progress_;
  unsigned wanted_;  // threads still to start
  std::mutex m_;
  std::condition_variable wakeWorkers_, wakeReader_;
  std::deque<Run> queue_;
  std::size_t inWork_[kBuffers] = {};
  std::vector<LeafSummary> summaries_;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Fills buf[from, size) from the source as far as it goes: the new end, or
// kNone when the source fails. `ended` is set at the end of the file.
std::size_t fill(const ByteSource& source, char* buf, std::size_t from, std::size_t size, bool& ended) {
  while (from < size && !ended) {
    const std::ptrdiff_t n = source(buf + from, size - from);
    if (n < 0) return kNone;
    if (n == 0) ended = true;
    from += static_cast<std::size_t>(n);
  }
  return from;
}

}  // namespace

std::optional<platform::Status> ReadPlainDay(const ByteSource& source, Inputs& out, progress::Counter* progress,
                                             std::size_t window) {
  // Fresh buffers, not filled first: a page is touched only by the bytes read.
  std::unique_ptr<char[]> buffers[kBuffers];
  const auto buffer = [&](std::size_t b) {
    if (!buffers[b]) buffers[b].reset(new char[window]);
    return buffers[b].get();
  };

  bool ended = false;
  std::size_t filled = fill(source, buffer(0), 0, window, ended);
  if (filled == kNone) return std::nullopt;
  std::optional<std::uint64_t> declared;
  const std::size_t listAt = findLeavesList(std::string_view(buffer(0), filled), declared);
  if (listAt == kNone) return std::nullopt;
  if (declared) progress::SetTotal(progress, *declared);
  std::string skeleton(buffer(0), listAt + 1);  // up to the list's '['

  // The calling thread reads and scans; with one core, or a day of one run, it
  // checks the runs too.
  const unsigned cores = platform::UsableCores();
  RunWorkers workers(cores > 1 ? cores : 0, progress);
  ListScanner scanner;
  std::size_t current = 0;      // the buffer being scanned
  std::size_t at = listAt + 1;  // where the scan stands in it
  std::size_t runStart = kNone;
  std::size_t runLeaves = 0, runs = 0, leaves = 0;
  const auto submit = [&](std::size_t end, bool more) {
    workers.Submit(Run{runs++, current, std::string_view(buffer(current) + runStart, end - runStart), runLeaves, more});
  };
  // Only white space may stand between the list's '[' and `end`, both in
  // the first buffer.
  const auto onlySpaceSinceOpen = [&](std::size_t end) {
    if (current != 0) return false;
    const std::string_view gap(buffer(0) + listAt + 1, end - listAt - 1);
    return skipSpace(gap, 0) == gap.size();
  };
  const auto onLeaf = [&](std::size_t pos) {
    if (runStart == kNone) {
      if (!onlySpaceSinceOpen(pos)) runLeaves = kNone;
      runStart = pos;
    } else if (runLeaves == kLeavesPerRun) {
      submit(pos, true);
      runStart = pos;
      runLeaves = 0;
    }
    if (runLeaves != kNone) ++runLeaves;
    ++leaves;
  };

  for (;;) {
    const ListScanner::Stop stop = scanner.Scan(buffer(current), at, filled, onLeaf);
    if (stop == ListScanner::Stop::kBackslash || runLeaves == kNone || workers.failed()) return std::nullopt;
    if (stop == ListScanner::Stop::kListEnd) break;
    // The window is scanned: the run it ends in moves to the next buffer,
    // whose earlier runs must be done first.
    if (ended) return std::nullopt;  // the list is cut short
    const std::size_t next = (current + 1) % kBuffers;
    workers.WaitFor(next);
    std::size_t carried = 0;
    if (runStart != kNone) {
      carried = filled - runStart;
      if (carried > window / 2) return std::nullopt;  // a run too large for the buffers
      std::memcpy(buffer(next), buffer(current) + runStart, carried);
      runStart = 0;
    } else if (!onlySpaceSinceOpen(filled)) {
      return std::nullopt;
    }
    current = next;
    at = carried;
    filled = fill(source, buffer(current), carried, window, ended);
    if (filled == kNone) return std::nullopt;
  }

  // The list ends at `at`: the last run, or only white space since the '['.
  if (runStart != kNone) {
    submit(at, false);
  } else if (!onlySpaceSinceOpen(at)) {
    return std::nullopt;
  }
  // The rest of the file, from the list's ']', goes into the skeleton.
  skeleton.append(buffer(current) + at, filled - at);
  std::vector<char> more(64 << 10);
  while (!ended) {
    const std::size_t got = fill(source, more.data(), 0, more.size(), ended);
    if (got == kNone) return std::nullopt;
    skeleton.append(more.data(), got);
  }
  progress::SetTotal(progress, leaves);  // what the list holds, whatever the file declares

  std::optional<std::vector<LeafSummary>> summaries = workers.Finish();
  if (!summaries) return std::nullopt;
  LeafSummary all;
  all.Clear(false);
  for (LeafSummary& s : *summaries) all.Append(std::move(s));
  // A day out of order keeps its sort keys: the whole-file reader does that.
  if (!all.inOrder()) return std::nullopt;

  const platform::Result<json::Document> doc = json::Parse(skeleton, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return std::nullopt;
  return DecodeInputsAround(*doc, listAt, std::move(all), out);
}

}  // namespace ledger
