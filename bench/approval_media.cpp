// Hashing a large media file through the approval check: throughput, and
// peak memory that must not grow with the file's size.
//
//   build/bench/bench_approval_media [--benchmark_filter=...]
//   compare with: openssl dgst -sha256 <the file it prints>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "crypto/digest.h"
#include "envelope/approval.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"
#include "tz/tz.h"

namespace {

// Times the check of a signed approval envelope against a media file read from disk, and records
// how far the process's peak memory rises meanwhile. The fixture step writes the file, hashes it
// on the way and signs a manifest holding that digest; the benchmark then reopens the file on each
// pass. Fixtures stay cached by size for the life of the process, so repeated calls by the
// benchmark library don't write them again.
struct MediaCase {
  std::string path;
  std::string envelope;
};

// A media file of `mib` MiB and an envelope approving it, made once per size.
const MediaCase& mediaOf(std::int64_t mib) {
  static std::map<std::int64_t, MediaCase> cases;
  auto it = cases.find(mib);
  if (it != cases.end()) return it->second;
  MediaCase c;
  c.path = (std::filesystem::temp_directory_path() / ("velmo-bench-media-" + std::to_string(mib) + ".bin")).string();
  crypto::Sha256Stream hash;
  {
    // The inner scope closes the stream, which flushes the last bytes before the benchmark opens
    // the file by its path.
    std::ofstream f(c.path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::int64_t i = 0; i < mib; ++i) {
      // Marks one byte in 64 with a value that shifts by one per block: for i = 1, j = 128 it is 1
      // + 2 = 3. The cast keeps the low eight bits, so the pattern repeats after 256 blocks.
      for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j / 64);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
      hash.Update(block);
    }
  }
  forge::ManifestValues m;
  m.sha256 = platform::HexEncode(hash.Final());
  const auto& pki = forge::Pki();
  forge::SignedDataSpec spec;
  spec.content = forge::ManifestJSON(m);
  spec.certs = {pki.intermediate, pki.approval};
  spec.signers = {forge::Signer{.cert = pki.approval,
                                .attrs = forge::ApprovalAttrs({.signingTime = forge::At("2025-02-27T10:00:00Z"),
                                                               .approvalNumber = m.approvalNumber,
                                                               .authority = m.authority,
                                                               .env = m.env,
                                                               .expiry = forge::AlmatyEndOfDay(m.validUntil)})}};
  c.envelope = forge::SignedData(spec);
  std::fprintf(stderr, "media file: %s\n", c.path.c_str());
  // References into a std::map survive later insertions, so a case handed out earlier stays valid
  // when another size is added.
  return cases.emplace(mib, std::move(c)).first->second;
}

double peakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_VerifyWithMedia(benchmark::State& state) {
  if (!tz::Load()) state.SkipWithError("zone");
  const MediaCase& c = mediaOf(state.range(0));
  std::vector<crypto::X509Ptr> roots;
  // The pool's pointer needs its own reference, since the fixture keeps holding the root too.
  X509_up_ref(forge::Pki().root.get());
  roots.emplace_back(forge::Pki().root.get());
  const pki::Pool pool(std::move(roots));
  const auto at = forge::At("2025-03-10T12:00:00Z");
  // Taken after the fixture is built. The peak is a high-water mark that never falls, so the
  // growth shows only what the loop adds above it.
  const double rssBefore = peakRssMiB();
  for (auto _ : state) {
    auto f = platform::OpenFile(c.path);
    envelope::FileStream media(f->get(), c.path);
    const envelope::Verdict v = envelope::VerifyWith(c.envelope, media, pool, at, nullptr);
    if (v.code() != envelope::kOK) state.SkipWithError("not OK");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
  state.counters["peak_rss_MiB"] = peakRssMiB();
  state.counters["rss_growth_MiB"] = peakRssMiB() - rssBefore;
}
BENCHMARK(BM_VerifyWithMedia)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
