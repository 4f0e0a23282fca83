// Many small evidence packs verified through libvelmo-verify on several
// threads with one set of roots, against one velmo-verify process a pack run
// by `xargs -P THREADS -n1` over the same files: the gain of the library for
// a caller that checks packs at scale (no process start, no roots load a
// pack).
//
//   build/bench/bench_library_packs make /tmp/packs [1000]     # pack-NNNN.zip and root.pem
//   build/bench/bench_library_packs run /tmp/packs [2]         # both ways, the ratio
//
// The packs are the fixture forge's clean pack (two batches, one seal, one
// billing line), the size of the sample pack. Both ways run in the same
// invocation, one after the other, and the load average is printed with
// them: the ratio is what to compare, not the seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "support/forge_pack.h"
#include "velmo/verify.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_library_packs: %s\n", what.c_str());
  std::exit(1);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " (1 min), " + five + " (5 min)";
}

void make(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::ofstream(dir / "root.pem") << forge::Pki().root.pem();
  const std::string zip = forge::EvidencePack().Zip();
  for (int i = 0; i < count; ++i) std::ofstream(dir / fmt::format("pack-{:04}.zip", i), std::ios::binary) << zip;
  std::printf("%d packs of %zu bytes in %s\n", count, zip.size(), dir.c_str());
}

void run(const fs::path& dir, unsigned threads) {
  std::vector<std::string> packs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zip") packs.push_back(e.path().string());
  if (packs.empty()) die("no packs in " + dir.string() + " (run make first)");
  const std::string root = (dir / "root.pem").string();
  std::printf("%zu packs, %u threads or processes at a time; load average before: %s\n", packs.size(), threads,
              loadAverage().c_str());

  // One process a pack.
  const std::string command = fmt::format("ls {}/*.zip | xargs -P{} -n1 {} evidence --ca {} --at {} >/dev/null",
                                          dir.string(), threads, VELMO_BINARY, root, forge::kPackAtText);
  const Clock::time_point p0 = Clock::now();
  if (std::system(command.c_str()) != 0) die("a velmo-verify process failed: " + command);
  const double processes = since(p0);

  // The library: roots loaded once, every thread taking the next pack.
  const Clock::time_point l0 = Clock::now();
  const velmo::Roots roots = velmo::Roots::FromFile(root);
  if (!roots.ok()) die(roots.error());
  const velmo::EvidenceOptions options{.at = velmo::Instant::Parse(forge::kPackAtText)};
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < packs.size(); i = next++)
        if (velmo::VerifyEvidence(roots, velmo::Input::File(packs[i]), options).status != 0) ++failed;
    });
  for (std::thread& w : workers) w.join();
  const double library = since(l0);
  if (failed != 0) die(fmt::format("{} pack(s) did not pass through the library", failed.load()));

  std::printf("xargs -P%u -n1 velmo-verify: %.2f s (%.0f packs/s)\n", threads, processes,
              static_cast<double>(packs.size()) / processes);
  std::printf("library on %u threads:      %.2f s (%.0f packs/s)\n", threads, library,
              static_cast<double>(packs.size()) / library);
  std::printf("throughput ratio library/processes: %.1fx; load average after: %s\n", processes / library,
              loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: bench_library_packs make DIR [COUNT] | run DIR [THREADS]";
  if (argc < 3) die(usage);
  const std::string what = argv[1];
  if (what == "make") {
    make(argv[2], argc > 3 ? std::atoi(argv[3]) : 1000);
  } else if (what == "run") {
    run(argv[2], argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2u);
  } else {
    die(usage);
  }
}
