// How far a long check has got, counted by the code that does the work and
// read by whoever shows it (the front end draws a line on a terminal). The
// checking code only counts: it never prints and never waits for a reader.
//
//   progress::Counter counter;
//   counter.SetTotal(batches.size());       // once the total is known
//   counter.Add(1);                         // from any thread, as work finishes
//   counter.done(), counter.total()         // from any other thread
//
// Checks take a `progress::Counter*` that may be null: no one is watching.
#pragma once

#include <atomic>
#include <cstdint>

namespace progress {

class Counter {
 public:
  // Items to do; 0 while unknown.
  void SetTotal(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }
  // Items finished since the start.
  void Add(std::uint64_t n) { done_.fetch_add(n, std::memory_order_relaxed); }

  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
};

// The same on a counter that may be null (no one is watching).
void Add(Counter* counter, std::uint64_t n);
void SetTotal(Counter* counter, std::uint64_t total);

}  // namespace progress
