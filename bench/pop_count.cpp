// Counting a batch of 1,000,000 events: Count alone over a parsed batch, and
// ParseBatch plus Count over the body; and a body of 100 events, the size of
// a pack's batches, counted in one pass and read in full. Run one at a time under
// /usr/bin/time -v to see the peak memory of each:
//   build/bench/bench_pop_count --benchmark_filter=BM_Count$
//   build/bench/bench_pop_count --benchmark_filter=BM_ParseAndCount
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "platform/time.h"
#include "pop/batch.h"
#include "pop/count.h"
#include "pop/plain_body.h"

namespace {

// VELMO_BENCH_EVENTS overrides the size (for profiling runs on a smaller batch).
const std::int64_t kEvents = [] {
  const char* n = std::getenv("VELMO_BENCH_EVENTS");
  return n ? std::atoll(n) : std::int64_t{1'000'000};
}();
// 2024-06-10T12:00:00Z; the plays end in the 24 hours before it.
constexpr std::int64_t kReceived = 1718020800;

// Mostly plays of 20 approvals, with a refusal, a tamper alarm and a repeated
// number now and then.
std::string makeBody(std::int64_t events = kEvents) {
  std::string body = R"({"schema":"velmo.pop/1","batch_seq":1,"events":[)";
  body.reserve(static_cast<std::size_t>(events) * 330);
  std::int64_t seq = 0;
  for (std::int64_t i = 0; i < events; ++i) {
    if (i > 0) body.push_back(',');
    const platform::Instant end{kReceived - 86400 + (i * 86) % 86400, 0};
    if (i % 97 == 0) {
      body +=
          fmt::format(R"({{"kind":"reject","seq":{},"code":"REVOKED","at":"{}"}})", ++seq, platform::FormatUTC(end));
    } else if (i % 101 == 0) {
      body += fmt::format(R"({{"kind":"tamper","seq":{},"at":"{}"}})", seq, platform::FormatUTC(end));
    } else {
      body += fmt::format(
          R"({{"kind":"play","seq":{},"play_id":"p-{}","approval_number":"VLX-2024-{:06}","start":"{}",)"
          R"("end":"{}","duration_ms":15000,"media_sha256":"{:064x}","structure":"ST-1","screen":{{"power":"on"}}}})",
          ++seq, i, i % 20, platform::FormatUTC(end.PlusSeconds(-15)), platform::FormatUTC(end), i % 20);
    }
  }
  body += "]}";
  return body;
}

const pop::CountContext kCtx{platform::Instant{kReceived, 0}, 0, true};

void BM_Count(benchmark::State& state) {
  const pop::Batch batch = pop::ParseBatch(makeBody()).value();
  for (auto _ : state) {
    pop::CountResult r = pop::Count(batch, kCtx);
    benchmark::DoNotOptimize(r);
    state.counters["accepted"] = static_cast<double>(r.Accepted);
    state.counters["keys"] = static_cast<double>(r.Totals.size());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseAndCount(benchmark::State& state) {
  const std::string body = makeBody();
  for (auto _ : state) {
    platform::Result<pop::Batch> batch = pop::ParseBatch(body);
    pop::CountResult r = pop::Count(batch.value(), kCtx);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_ParseAndCount)->Unit(benchmark::kMillisecond)->Iterations(3);

// A body of `kSmallEvents` counted over and over by `count`.
constexpr std::int64_t kSmallEvents = 100;

template <class CountFn>
void countSmallBody(benchmark::State& state, CountFn count) {
  const std::string body = makeBody(kSmallEvents);
  for (auto _ : state) {
    platform::Result<pop::CountResult> r = count(body, kCtx);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kSmallEvents);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_SmallBodyOnePass(benchmark::State& state) {
  countSmallBody(state, [](std::string_view body, const pop::CountContext& ctx) {
    return platform::Result<pop::CountResult>(pop::CountPlainBody(body, ctx).value());
  });
}
BENCHMARK(BM_SmallBodyOnePass);

void BM_SmallBodyInFull(benchmark::State& state) { countSmallBody(state, pop::CountBodyInFull); }
BENCHMARK(BM_SmallBodyInFull);

}  // namespace

BENCHMARK_MAIN();
