// A ledger day of 1,000,000 leaves: checking the decoded record, and reading
// the inputs file text then checking it (what "velmo-verify ledger" does).
//
//   build/bench/bench_ledger_inputs --benchmark_filter=Check
//   /usr/bin/time -v build/bench/bench_ledger_inputs --benchmark_filter=ReadAndCheck
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "ledger/decode.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "ledger_day.h"
#include "platform/encoding.h"

namespace {

// Measures three stages of handling one large ledger day: building the record from leaves,
// checking a built record, and parsing, decoding and checking its JSON text. The last two start
// from one shared record, made on first use, while the first builds from its own leaves. Fixtures
// are prepared before the timed loops, and rates are given in leaves per second.
constexpr std::size_t kLeaves = bench::kDayLeaves;
using bench::dayLeaves;

const ledger::Inputs& day() {
  static const ledger::Inputs in = [] {
    auto made = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05","env":"prod"})", dayLeaves(kLeaves));
    if (!made) std::abort();
    return std::move(*made);
  }();
  return in;
}

void BM_NewInputs(benchmark::State& state) {
  const std::vector<ledger::Leaf> leaves = dayLeaves(kLeaves);
  for (auto _ : state) {
    auto in = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05"})", leaves);
    benchmark::DoNotOptimize(in);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLeaves));
}

void BM_InputsCheck(benchmark::State& state) {
  ledger::Inputs in = day();
  for (auto _ : state) {
    auto s = in.Check();
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLeaves));
}

void BM_InputsReadAndCheck(benchmark::State& state) {
  std::string text;
  {
    // Serialized once, before timing; the scope drops the intermediate result so that only the
    // text remains during the loop.
    auto t = jcs::Marshal(ledger::InputsJSON(day()));
    if (!t) std::abort();
    text = std::move(*t);
  }
  state.counters["file_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  for (auto _ : state) {
    // A fresh record for each pass, declared outside the scope below so that it outlives the
    // parsed document, which is released before the check runs.
    ledger::Inputs in;
    {
      auto doc = json::Parse(text);
      if (!doc) std::abort();
      if (!ledger::DecodeInputs(*doc, in)) std::abort();
    }
    auto s = in.Check();
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLeaves));
}

}  // namespace

// The fixed count replaces the library's search for an iteration count, so each benchmark makes
// two passes, or 2,000,000 leaves.
BENCHMARK(BM_NewInputs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InputsCheck)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InputsReadAndCheck)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
