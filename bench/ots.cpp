// Keccak-256 throughput, and the reader on the costliest proof its work
// bound lets through: a 1 MiB message hashed by Keccak-256 again and again
// until the 32 MiB budget runs out.
#include <string>

#include <benchmark/benchmark.h>

#include "ots/keccak.h"
#include "ots/ots.h"

namespace {

void BM_Keccak256(benchmark::State& state) {
  std::string msg(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(ots::Keccak256(msg));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(64)->Arg(4096)->Arg(1 << 20);

std::string hostileProof() {
  std::string f(ots::kMagic);
  f += std::string("\x01\x08", 2) + std::string(32, '\x11');
  for (int i = 0; i < 15; ++i) f += '\xf3';  // hexlify up to 1 MiB
  const std::string bitcoin = std::string(1, '\0') + std::string(ots::kBitcoinTag) + "\x01\x01";
  for (int i = 0; i < 64; ++i) f += "\xff\x67" + bitcoin;  // Keccak of the 1 MiB message, repeatedly
  f += bitcoin;
  return f;
}

void BM_ParseAtWorkBound(benchmark::State& state) {
  std::string proof = hostileProof();
  for (auto _ : state) {
    platform::Result<ots::File> f = ots::Parse(proof);
    if (f) state.SkipWithError("the work bound did not stop the proof");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_ParseAtWorkBound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
