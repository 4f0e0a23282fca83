#include "cmd/velmo-verify/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>

namespace cli {

namespace {

// A check that ends sooner shows nothing.
constexpr auto kQuietStart = std::chrono::milliseconds(500);
// Redraws at most this often.
constexpr auto kRedraw = std::chrono::milliseconds(200);

// Carriage return and "erase to the end of the line".
constexpr std::string_view kErase = "\r\033[K";

// The line that is showing; only the main thread starts and stops lines.
ProgressLine* showing = nullptr;

// Straight to the descriptor: stdio's stderr belongs to the main thread, which
// writes nothing while the line shows. A failed write only loses the line.
void writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ProgressLine::ProgressLine(const progress::Counter& counter, std::string what)
    : counter_(counter), what_(std::move(what)) {
  if (::isatty(STDERR_FILENO) != 1) return;
  // A thread the system cannot start only means no line.
  try {
    thread_ = std::thread([this] { draw(); });
  } catch (const std::system_error&) {
    return;
  }
  showing = this;
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  if (showing == this) showing = nullptr;
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (drawn_) writeAll(kErase);
}

void ProgressLine::draw() try {
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, kQuietStart, [this] { return stopping_; })) return;
  std::string last;
  do {
    const std::uint64_t total = counter_.total();
    if (total == 0) continue;  // not known yet
    const std::uint64_t done = std::min(counter_.done(), total);
    std::string line = fmt::format("{}{} of {} {}", kErase, done, total, what_);
    if (line == last) continue;
    writeAll(line);
    drawn_ = true;
    last = std::move(line);
  } while (!wake_.wait_for(lock, kRedraw, [this] { return stopping_; }));
} catch (const std::bad_alloc&) {
  // Out of memory: the line stops where it is and the check goes on.
}

void StopProgress() {
  if (showing != nullptr) showing->Stop();
}

}  // namespace cli
