/*
 * Works out how many processors the process may use and spreads work over threads to match. The
 * count from affinity and cgroup quota is found once and kept, while the limit set by LimitCores
 * is applied on each call. ParallelFor and RunBeside ask UsableCores for it, let the calling
 * thread do a share, and manage with that thread alone when no other can be started. Both join
 * their threads before an exception goes on to the caller.
 */
#include "platform/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

namespace {

std::string readSmallFile(const std::filesystem::path& path) {
  // A file that cannot be opened yields "", which CoresOfCpuMax takes as no quota.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<unsigned> affinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's mask is larger than cpu_set_t; UsableCores then falls back to the
  // hardware count.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  return n > 0 ? std::optional<unsigned>(static_cast<unsigned>(n)) : std::nullopt;
}

// The smallest quota of the process's cgroup v2 and its ancestors. The
// cgroup's path is the "0::" line of /proc/self/cgroup.
std::optional<unsigned> quotaCores() {
  std::istringstream lines(readSmallFile("/proc/self/cgroup"));
  std::string line, path;
  while (std::getline(lines, line))
    if (line.starts_with("0::")) path = line.substr(3);
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The leading slash has to go, since joining an absolute path would discard "/sys/fs/cgroup".
  // From "/a/b" the loop reads a/b, then a, then the cgroup root.
  std::filesystem::path below = std::filesystem::path(path).relative_path();
  std::optional<unsigned> least;
  for (;;) {
    if (std::optional<unsigned> q = CoresOfCpuMax(readSmallFile("/sys/fs/cgroup" / below / "cpu.max")))
      least = least ? std::min(*least, *q) : *q;
    if (below.empty()) break;
    below = below.parent_path();
  }
  return least;
}

}  // namespace

std::optional<unsigned> CoresOfCpuMax(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quotaText = text.substr(0, space);
  std::string_view periodText = text.substr(space + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' ')) periodText.remove_suffix(1);
  std::uint64_t quota = 0, period = 0;
  auto number = [](std::string_view s, std::uint64_t& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
  };
  // "max" is not a number, so a cgroup without a limit ends here.
  if (!number(quotaText, quota) || !number(periodText, period) || quota == 0 || period == 0) return std::nullopt;
  // 150000 over 100000 gives 1 with a remainder, hence 2. Testing the remainder avoids a rounding
  // sum that could overflow.
  const std::uint64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<std::uint64_t>(cores, 1u << 16));
}

namespace {
std::atomic<unsigned> coreLimit{0};  // 0: none
}  // namespace

void LimitCores(unsigned cores) { coreLimit.store(cores, std::memory_order_relaxed); }

unsigned UsableCores() {
  // Read once: the answer comes from files under /proc and /sys, and callers
  // ask for it once per job, however small.
  static const unsigned cores = [] {
    unsigned n = affinityCores().value_or(std::max(1u, std::thread::hardware_concurrency()));
    if (std::optional<unsigned> q = quotaCores()) n = std::min(n, *q);
    return std::max(1u, n);
  }();
  const unsigned limit = coreLimit.load(std::memory_order_relaxed);
  return limit != 0 ? std::min(cores, limit) : cores;
}

void ParallelFor(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  if (grain == 0) grain = 1;
  // Ten items with grain 4 make 3 chunks: [0, 4), [4, 8) and [8, 10).
  const std::size_t chunks = (n + grain - 1) / grain;
  const unsigned workers = chunks <= 1 ? 1u : static_cast<unsigned>(std::min<std::size_t>(UsableCores(), chunks));
  if (workers <= 1) {
    if (n > 0) body(0, n);
    return;
  }
  std::atomic<std::size_t> nextChunk{0};
  std::mutex m;
  std::exception_ptr firstError;  // the first exception any chunk threw
  auto loop = [&] {
    // Each fetch_add hands out a different chunk, so a thread that finishes early simply takes the
    // next one. Counting past chunks does no harm.
    for (std::size_t c; (c = nextChunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      try {
        body(c * grain, std::min(n, (c + 1) * grain));
      } catch (...) {
        // No further chunk starts; the exception reaches the caller.
        nextChunk.store(chunks, std::memory_order_relaxed);
        const std::lock_guard lock(m);
        if (!firstError) firstError = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(loop);
  } catch (const std::exception&) {
    // No thread (or no room to note one) to be had: the calling thread does
    // the rest alone.
  }
  loop();
  // The threads use locals of this call by reference, so they must end before it returns. After
  // the joins firstError can be read without the lock.
  for (std::thread& t : helpers) t.join();
  if (firstError) std::rethrow_exception(firstError);
}

void RunBeside(const std::function<void()>& beside, const std::function<void()>& here) {
  std::exception_ptr besideFailed;
  const auto runBeside = [&] {
    try {
      beside();
    } catch (...) {
      besideFailed = std::current_exception();
    }
  };
  std::thread helper;
  if (UsableCores() > 1) {
    try {
      helper = std::thread(runBeside);
    } catch (const std::system_error&) {
      // No thread to be had: both run here, in turn.
    }
  }
  if (!helper.joinable()) runBeside();
  try {
    here();
  } catch (...) {
    // Destroying a joinable thread would terminate the process, so it is joined before the
    // exception leaves. One from beside is dropped in that case.
    if (helper.joinable()) helper.join();
    throw;
  }
  if (helper.joinable()) helper.join();
  if (besideFailed) std::rethrow_exception(besideFailed);
}

}  // namespace platform
