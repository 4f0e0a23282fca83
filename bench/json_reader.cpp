// The JSON reader's throughput beside RapidJSON's on the same text: a ledger
// day of 100,000 leaves (about 18 MB) as the service writes it.
//
//   build/bench/bench_json_reader
//
// - Check: json::Parse alone (the grammar and the container table);
// - CheckAndWalk: json::Parse, then every value visited and every string and
//   number resolved, as a decoder that reads everything would;
// - RapidJsonSax: RapidJSON's reader with a handler that keeps nothing (a
//   grammar check like Check);
// - RapidJsonDom: RapidJSON's in-situ document (its tree, strings in place).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "jcs/jcs.h"
#include "json/json.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "ledger_day.h"

namespace {

const std::string& dayText() {
  static const std::string text = [] {
    auto in = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05"})", bench::dayLeaves(100'000));
    if (!in) std::abort();
    auto t = jcs::Marshal(ledger::InputsJSON(*in));
    if (!t) std::abort();
    return std::move(*t);
  }();
  return text;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dayText().size()));
}

void BM_Check(benchmark::State& state) {
  const std::string& text = dayText();
  for (auto _ : state) {
    auto doc = json::Parse(text);
    if (!doc) std::abort();
    benchmark::DoNotOptimize(doc->root().begin());
  }
  setBytes(state);
}

void BM_CheckAndWalk(benchmark::State& state) {
  const std::string& text = dayText();
  std::string scratch;
  for (auto _ : state) {
    auto doc = json::Parse(text);
    if (!doc) std::abort();
    std::vector<json::Value> pending{doc->root()};
    std::size_t resolved = 0;
    while (!pending.empty()) {
      const json::Value v = pending.back();
      pending.pop_back();
      for (const json::Value& item : v.items()) pending.push_back(item);
      for (const json::Member& m : v.members()) pending.push_back(m.value);
      v.text(scratch);
      resolved += scratch.size();
    }
    benchmark::DoNotOptimize(resolved);
  }
  setBytes(state);
}

void BM_RapidJsonSax(benchmark::State& state) {
  const std::string& text = dayText();
  for (auto _ : state) {
    rapidjson::BaseReaderHandler<> keepNothing;
    rapidjson::Reader reader;
    rapidjson::StringStream in(text.c_str());
    if (reader.Parse(in, keepNothing).IsError()) std::abort();
  }
  setBytes(state);
}

void BM_RapidJsonDom(benchmark::State& state) {
  const std::string& text = dayText();
  std::string copy;
  for (auto _ : state) {
    copy = text;  // in-situ parsing writes into its input
    rapidjson::Document doc;
    if (doc.ParseInsitu(copy.data()).HasParseError()) std::abort();
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  setBytes(state);
}

}  // namespace

BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonSax)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
