// The JSON reading goals, measured on the built command against standard
// tools in the same run: wall time and peak memory of each child process.
//
//   build/bench/bench_json_goals make /tmp/jg                    # writes the inputs (about 600 MB)
//   build/bench/bench_json_goals run /tmp/jg build/src/cmd/velmo-verify/velmo-verify
//   build/bench/bench_json_goals day 200000 /tmp/day.json              # one day of N leaves alone
//
// - a ledger day of 1,000,000 leaves: "ledger" against `openssl dgst -sha256`
//   of the inputs file (goal: at most 5x; peak RSS at most 1.5x the file);
// - a pack whose one batch body is 64 MiB: "evidence" against
//   `unzip -p PACK | openssl dgst -sha256` (goal: at most 3x; peak RSS at
//   most 4x the body);
// - hostile shapes in an extra member of an inclusion proof (10 million tiny
//   elements, a 200 MB string, one member repeated 5 million times, nesting
//   at the depth cap, 2 million members each a one-element array) and as the
//   body of a seal file, which is canonicalized:
//   peak memory at most 10 N + 64 MiB for an input of N bytes, and the time
//   per byte printed so that its linearity shows.
// The run prints the command's exit status too; the shapes are not valid
// proofs, so those runs end in a failed check once the file is read.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "jcs/jcs.h"
#include "json/json.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "ledger_day.h"
#include "support/forge_pack.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_json_goals: %s\n", what.c_str());
  std::exit(1);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) die("cannot write " + path.string());
}

struct Run {
  double seconds = 0;
  double peakMiB = 0;
  int status = 0;
};

// Runs argv with its output thrown away; wall time, peak RSS and exit status.
Run measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);  // or the child would write the buffered report again
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4");
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

double sizeMiB(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / kMiB; }

std::string body64MiB() {
  // Scale the play count from a small body so the whole one just stays
  // within the pack's 64 MiB cap.
  const std::string sample = forge::PopBody({{"2024-05-01T10:00:00Z", forge::kApprovalA, 1000}});
  int plays = static_cast<int>(63.9 * kMiB / (static_cast<double>(sample.size()) / 1000.0));
  for (;;) {
    std::string body = forge::PopBody({{"2024-05-01T10:00:00Z", forge::kApprovalA, plays}});
    if (static_cast<double>(body.size()) <= 64 * kMiB) return body;
    plays = static_cast<int>(plays * (63.9 * kMiB / static_cast<double>(body.size())));
  }
}

// A ledger day of `leaves` leaves, as the service would publish it.
void writeDay(std::size_t leaves, const fs::path& file) {
  auto in = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05","env":"prod"})", bench::dayLeaves(leaves));
  if (!in) die(in.error().message());
  auto text = jcs::Marshal(ledger::InputsJSON(*in));
  if (!text) die(text.error().message());
  writeFile(file, *text);
}

// Files already there are kept: delete one to make it again.
void make(const fs::path& dir) {
  fs::create_directories(dir);
  if (!fs::exists(dir / "ledger-day.json")) {
    writeDay(bench::kDayLeaves, dir / "ledger-day.json");
    writeFile(dir / "empty.ots", "");
  }
  if (!fs::exists(dir / "pack64.zip")) {
    forge::EvidencePack p;
    p.batches.resize(1);
    p.batches[0].body = body64MiB();
    std::printf("batch body: %.2f MiB\n", static_cast<double>(p.batches[0].body->size()) / kMiB);
    p.Write(dir / "pack64.zip");
    writeFile(dir / "root.pem", forge::Pki().root.pem());
  }
  const std::vector<std::pair<std::string, std::string>> shapes = [&dir] {
    if (fs::exists(dir / "seal-short-arrays.json")) return std::vector<std::pair<std::string, std::string>>();
    std::vector<std::pair<std::string, std::string>> s;
    std::string tiny = "[0";
    for (int i = 1; i < 10'000'000; ++i) tiny += ",0";
    s.emplace_back("tiny-elements", tiny + "]");
    s.emplace_back("long-string", "\"" + std::string(200'000'000, 'a') + "\"");
    std::string repeated = "{\"a\":0";
    for (int i = 1; i < 5'000'000; ++i) repeated += ",\"a\":0";
    s.emplace_back("repeated-member", repeated + "}");
    s.emplace_back("depth-cap", std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']'));
    std::string shortArrays = "{\"m0\":[0]";
    for (int i = 1; i < 2'000'000; ++i) shortArrays += fmt::format(",\"m{}\":[{}]", i, i);
    s.emplace_back("short-arrays", shortArrays + "}");
    return s;
  }();
  for (const auto& [name, shape] : shapes) {
    if (fs::exists(dir / ("seal-" + name + ".json"))) continue;
    writeFile(dir / ("proof-" + name + ".json"), "{\"v\":1,\"extra\":" + shape + "}");
    writeFile(dir / ("seal-" + name + ".json"), "{\"day\":\"2024-01-05\",\"body\":" + shape + "}");
  }
  std::printf("made the inputs in %s\n", dir.c_str());
}

void report(const char* what, const Run& r, const Run& ref, double inputMiB, double rssLimitFactor) {
  std::printf(
      "%-22s %7.2f s (status %d) vs reference %6.2f s: ratio %5.1f; peak %7.1f MiB = %4.2fx input (goal %.1fx)\n", what,
      r.seconds, r.status, ref.seconds, r.seconds / ref.seconds, r.peakMiB, r.peakMiB / inputMiB, rssLimitFactor);
}

void run(const fs::path& dir, const std::string& binary) {
  {
    const fs::path day = dir / "ledger-day.json";
    const Run ref = measure({"openssl", "dgst", "-sha256", day.string()});
    const Run r = measure(
        {binary, "ledger", "--day", "2024-01-05", "--ots", (dir / "empty.ots").string(), "--inputs", day.string()});
    report("ledger day", r, ref, sizeMiB(day), 1.5);
  }
  {
    const fs::path pack = dir / "pack64.zip";
    const Run ref = measure({"/bin/sh", "-c", "unzip -p \"$0\" | openssl dgst -sha256", pack.string()});
    const Run r = measure(
        {binary, "evidence", pack.string(), "--ca", (dir / "root.pem").string(), "--at", "2024-05-10T00:00:00Z"});
    report("64 MiB batch pack", r, ref, 64.0, 4.0);
  }
  for (const char* name : {"tiny-elements", "long-string", "repeated-member", "depth-cap", "short-arrays"}) {
    for (const char* use : {"proof", "seal"}) {
      const fs::path file = dir / (std::string(use) + "-" + name + ".json");
      const Run r = use == std::string("proof")
                        ? measure({binary, "inclusion", "--proof", file.string(), "--approval", "VA-1"})
                        : measure({binary, "seal", file.string(), "--ca", (dir / "root.pem").string()});
      const double n = sizeMiB(file);
      std::printf(
          "%-6s %-16s %8.1f MiB: %6.2f s (%5.1f ns/byte, status %d), peak %7.1f MiB, bound 10N+64 = %7.1f MiB\n", use,
          name, n, r.seconds, r.seconds * 1e9 / (n * kMiB), r.status, r.peakMiB, 10 * n + 64);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "day") {
    // A day of N leaves alone, for runs under memory limits.
    writeDay(std::stoul(argv[2]), argv[3]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "make") {
    make(argv[2]);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "run") {
    run(argv[2], argv[3]);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_json_goals make DIR | run DIR VELMO_VERIFY | day LEAVES FILE\n");
  return 64;
}
