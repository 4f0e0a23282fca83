// Work spread over cores: the usable core count, results taken in index
// order whatever finishes first, stopping early, and every index covered once.
#include "platform/parallel.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Parallel, CoresOfCpuMax) {
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},
      {"50000 100000\n", 1u},         {"100000 100000\n", 1u}, {"0 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},   {"", std::nullopt},      {"12x 100000\n", std::nullopt},
  };
  for (const auto& [text, cores] : cases) EXPECT_EQ(platform::CoresOfCpuMax(text), cores) << text;
}

TEST(Parallel, UsableCoresWithinTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const unsigned cores = platform::UsableCores();
  EXPECT_GE(cores, 1u);
  EXPECT_LE(cores, static_cast<unsigned>(CPU_COUNT(&set)));
}

TEST(Parallel, LimitCoresKeepsWorkOnTheCallingThread) {
  const unsigned cores = platform::UsableCores();
  platform::LimitCores(1);
  EXPECT_EQ(platform::UsableCores(), 1u);
  std::set<std::thread::id> threads;
  std::mutex m;
  platform::ParallelFor(64, 1, [&](std::size_t, std::size_t) {
    std::lock_guard lock(m);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  platform::LimitCores(cores + 1);  // a limit above the cores changes nothing
  EXPECT_EQ(platform::UsableCores(), cores);
  platform::LimitCores(0);
  EXPECT_EQ(platform::UsableCores(), cores);
}

// Early items take longest, so with several workers later ones finish first.
int slowFirst(std::size_t i, std::size_t n) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (n - i)));
  return static_cast<int>(i) * 10;
}

TEST(Parallel, OrderedMapTakesInIndexOrder) {
  for (unsigned workers : {1u, 2u, 4u}) {
    constexpr std::size_t n = 40;
    std::vector<std::size_t> seen;
    platform::OrderedMap<int>(
        n, workers, 3,
        [&](unsigned w, std::size_t i) {
          EXPECT_LT(w, workers);
          return slowFirst(i, n);
        },
        [&](std::size_t i, int&& v) {
          EXPECT_EQ(v, static_cast<int>(i) * 10);
          seen.push_back(i);
          return true;
        });
    ASSERT_EQ(seen.size(), n) << workers;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], i);
  }
}

TEST(Parallel, OrderedMapStopsWhereTakeSaysSoAndStaysInItsWindow) {
  for (unsigned workers : {1u, 3u}) {
    constexpr std::size_t n = 1000, window = 8, stopAt = 5;
    std::atomic<std::size_t> highest{0};
    std::vector<std::size_t> seen;
    platform::OrderedMap<std::size_t>(
        n, workers, window,
        [&](unsigned, std::size_t i) {
          for (std::size_t h = highest; i > h && !highest.compare_exchange_weak(h, i);) {
          }
          return i;
        },
        [&](std::size_t i, std::size_t&&) {
          seen.push_back(i);
          return i != stopAt;
        });
    EXPECT_EQ(seen.size(), stopAt + 1) << workers;
    // No item is started more than a window ahead of the one being taken.
    EXPECT_LT(highest.load(), stopAt + window + 1) << workers;
  }
}

TEST(Parallel, OrderedMapRethrowsInItsTurn) {
  std::vector<std::size_t> seen;
  auto run = [&] {
    platform::OrderedMap<int>(
        20, 2, 4,
        [](unsigned, std::size_t i) {
          if (i == 7) throw std::runtime_error("item 7");
          return 0;
        },
        [&](std::size_t i, int&&) {
          seen.push_back(i);
          return true;
        });
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(seen.size(), 7u);
}

TEST(Parallel, ParallelForCoversEveryIndexOnce) {
  for (std::size_t n : {0u, 1u, 99u, 100u, 101u, 5000u}) {
    std::vector<std::atomic<int>> hits(n);
    platform::ParallelFor(n, 100, [&](std::size_t begin, std::size_t end) {
      EXPECT_LT(begin, end);
      for (std::size_t i = begin; i < end; ++i) ++hits[i];
    });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i], 1) << n << " " << i;
  }
}

TEST(Parallel, ParallelForRethrowsOnTheCallingThread) {
  // Out of memory in a worker (or any exception) ends the work and reaches
  // the caller, instead of ending the process.
  std::atomic<int> ranges{0};
  auto run = [&] {
    platform::ParallelFor(5000, 100, [&](std::size_t begin, std::size_t) {
      ++ranges;
      if (begin == 1000) throw std::bad_alloc();
    });
  };
  EXPECT_THROW(run(), std::bad_alloc);
  EXPECT_LE(ranges, 50);
}

// Both halves run, and what either throws reaches the caller once both are
// done: the calling thread's own first.
TEST(Parallel, RunBesideRunsBothAndRethrows) {
  std::atomic<int> done{0};
  platform::RunBeside([&] { ++done; }, [&] { ++done; });
  EXPECT_EQ(done, 2);

  done = 0;
  EXPECT_THROW(platform::RunBeside([&] { throw std::bad_alloc(); }, [&] { ++done; }), std::bad_alloc);
  EXPECT_EQ(done, 1);
  EXPECT_THROW(platform::RunBeside([&] { throw std::bad_alloc(); }, [] { throw std::length_error("here"); }),
               std::length_error);
}

}  // namespace
