// Work spread over the processors this process may use, with results taken
// in index order, so that what a caller reports never depends on which
// worker finished first.
//
//   unsigned n = platform::UsableCores();   // affinity and cgroup quota, at least 1
//
//   // work(worker, i) runs on some worker; take(i, result) runs on the calling
//   // thread for i = 0, 1, 2, ... in order, and stops everything by returning false.
//   platform::OrderedMap<Result<Row>>(items.size(), n, 64,
//       [&](unsigned worker, std::size_t i) { return check(handles[worker], items[i]); },
//       [&](std::size_t i, Result<Row>&& r) { if (!r) { first = r.error(); return false; } ... return true; });
//
//   platform::ParallelFor(items.size(), [&](std::size_t begin, std::size_t end) { ... });
//   platform::RunBeside([&] { sum = Sha256(body); }, [&] { count = Recount(body); });
//
// With one worker everything runs on the calling thread, one item after the
// other, exactly as a plain loop would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// The processors the process may run on: its CPU affinity mask, lowered to
// the cgroup v2 "cpu.max" quota (rounded up) of its own cgroup and of every
// cgroup above it. At least 1. Read on the first call and kept for the life
// of the process.
unsigned UsableCores();

// Lowers what UsableCores() answers to at most `cores` from now on (0 lifts
// the limit): for a process that is one of several running checks side by
// side, where threads of its own would only take turns with the others.
void LimitCores(unsigned cores);

// The quota of a "cpu.max" text ("max 100000", "150000 100000") in whole
// processors, rounded up; nullopt for no limit or a text it cannot read.
std::optional<unsigned> CoresOfCpuMax(std::string_view text);

// Runs `work(worker, i)` for every i in [0, n) on `workers` threads (worker is
// 0 .. workers-1, so each may own state of its own) and hands each result to
// `take(i, result)` on the calling thread in increasing i. At most `window`
// results wait ahead of the one being taken, so memory stays bounded however
// large n is. When `take` returns false no further item is started, the items
// running finish, and their results are dropped. An exception thrown by
// `work` reaches the caller when its item's turn comes, as in a plain loop.
template <class T, class Work, class Take>
void OrderedMap(std::size_t n, unsigned workers, std::size_t window, Work&& work, Take&& take) {
  if (workers <= 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i)
      if (!take(i, work(0u, i))) return;
    return;
  }
  if (window < workers) window = workers;
  // The calling thread sleeps until this many results wait in order (or no
  // more can come), then takes them in one go: one wake-up per burst rather
  // than one per item.
  const std::size_t burst = std::max<std::size_t>(1, window / 2);

  struct Slot {
    std::optional<T> value;
    std::exception_ptr error;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex m;
  std::condition_variable wakeWorkers, wakeTaker;
  std::size_t next = 0;       // the next item to hand out
  std::size_t taken = 0;      // items taken so far; the window starts here
  std::size_t collected = 0;  // items moved out of their slots, at least `taken`
  std::size_t idleWorkers = 0;
  bool takerWaits = false;
  bool stop = false;

  // Whether the sleeping taker has enough to do; called with `m` held.
  auto takerHasWork = [&] {
    std::size_t k = 0;
    while (collected + k < next && k < burst && slots[(collected + k) % window].ready) ++k;
    if (k == 0) return false;
    // A full burst, or every item handed out is done and no other can start.
    return k == burst || (collected + k == next && (next == n || next == taken + window));
  };

  auto loop = [&](unsigned worker) {
    std::unique_lock lock(m);
    for (;;) {
      if (!(stop || next >= n || next < taken + window)) {
        ++idleWorkers;
        wakeWorkers.wait(lock, [&] { return stop || next >= n || next < taken + window; });
        --idleWorkers;
      }
      if (stop || next >= n) return;
      const std::size_t i = next++;
      lock.unlock();
      std::optional<T> value;
      std::exception_ptr error;
      try {
        value.emplace(work(worker, i));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      Slot& s = slots[i % window];
      s.value = std::move(value);
      s.error = error;
      s.ready = true;
      if (takerWaits && takerHasWork()) wakeTaker.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  auto finish = [&] {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    wakeWorkers.notify_all();
    for (std::thread& t : threads) t.join();
  };
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(loop, w);
  } catch (const std::exception&) {
    // No thread, or no memory for one: fewer threads than asked for still do
    // all the work; none is a plain loop.
    if (threads.empty()) {
      for (std::size_t i = 0; i < n; ++i)
        if (!take(i, work(0u, i))) return;
      return;
    }
  }

  std::vector<Slot> ready;  // one burst, moved out of the window
  ready.reserve(burst);
  std::size_t at = 0;  // the next item to take; `taken` follows it under the lock
  while (at < n) {
    {
      std::unique_lock lock(m);
      taken = collected;
      if (idleWorkers > 0) wakeWorkers.notify_all();
      if (!slots[collected % window].ready) {
        takerWaits = true;
        wakeTaker.wait(lock, [&] { return slots[collected % window].ready && takerHasWork(); });
        takerWaits = false;
      }
      for (; collected < next && ready.size() < burst && slots[collected % window].ready; ++collected) {
        ready.push_back(std::move(slots[collected % window]));
        slots[collected % window] = Slot{};
      }
    }
    for (Slot& s : ready) {
      if (s.error) {
        finish();
        std::rethrow_exception(s.error);
      }
      bool more = false;
      try {
        more = take(at, std::move(*s.value));
      } catch (...) {
        finish();
        throw;
      }
      if (!more) {
        finish();
        return;
      }
      ++at;
    }
    ready.clear();
  }
  finish();
}

// Calls `body(begin, end)` over consecutive ranges that together cover
// [0, n) once, on up to UsableCores() threads; ranges are about `grain`
// items long. Small jobs run on the calling thread alone. When `body` throws,
// no further range starts, the running ones finish, and the first exception
// reaches the caller.
void ParallelFor(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// Runs `beside` on a thread of its own while `here` runs on the calling
// thread, and returns when both are done. With one usable core, or no thread
// to be had, `beside` runs first and then `here`, on the calling thread. An
// exception from `here`, else one from `beside`, reaches the caller once
// both are done.
void RunBeside(const std::function<void()>& beside, const std::function<void()>& here);

}  // namespace platform
