// A hostile host, not a hostile artefact: files that change while they are
// read, a limit on the address space, an OpenSSL configuration that would
// change what the library offers. Every run ends with a message and status
// 64 or 70, or with the verdict it gives on a quiet host; never with a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ledger_day.h"
#include "jcs/jcs.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void expectSame(const support::RunResult& got, const support::RunResult& want, const std::string& name) {
  EXPECT_FALSE(got.signaled) << name << ": signal " << got.status - 128;
  EXPECT_EQ(got.status, want.status) << name << ": " << got.err;
  EXPECT_EQ(got.out, want.out) << name;
  EXPECT_EQ(got.err, want.err) << name;
}

// A JSON file that another process cuts short, or rewrites, while the program
// reads it. A FIFO hands the program exactly the bytes the writer chose, in
// the order it chose, so the race is the same on every run: the outcome must
// be the one the same bytes give as a plain file.
TEST(HostFaults, FileCutShortOrRewrittenWhileRead) {
  const std::string proof = slurp(fs::path(VELMO_SOURCE_DIR) / "examples/samples/inclusion-proof.json");
  const std::string tampered = slurp(fs::path(VELMO_SOURCE_DIR) / "examples/samples/inclusion-proof-tampered.json");
  ASSERT_FALSE(proof.empty());
  const std::size_t half = proof.size() / 2;
  std::string broken = proof;
  broken[broken.find("\":")] = 'x';
  struct Case {
    std::string name;
    std::string bytes;  // what the reader gets
    int status;
  };
  const Case cases[] = {
      {"cut short after half", proof.substr(0, half), 64},
      {"the start of one version, the rest of another", tampered.substr(0, half) + proof.substr(half), 2},
      {"the first member name's closing quote changed", broken, 64},
  };
  support::Scratch dir;
  const std::string path = dir.path("proof.json");
  for (const Case& c : cases) {
    dir.write("proof.json", c.bytes);
    const auto args = std::vector<std::string>{"inclusion", "--proof", path, "--approval", "VA-2024-000123"};
    const support::RunResult plain = support::RunBinary(VELMO_BINARY, args);
    EXPECT_EQ(plain.status, c.status) << c.name << ": " << plain.err;

    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The writer's open waits for the program's; then the bytes go in two
    // writes and the pipe closes, which the program reads as the end.
    std::thread writer([&] {
      std::ofstream fifo(path, std::ios::binary);
      fifo.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size() / 2));
      fifo.flush();
      fifo.write(c.bytes.data() + c.bytes.size() / 2,
                 static_cast<std::streamsize>(c.bytes.size() - c.bytes.size() / 2));
    });
    const support::RunResult piped = support::RunBinary(VELMO_BINARY, args);
    writer.join();
    expectSame(piped, plain, c.name);
    fs::remove(path);
  }
}

// A day of 200,000 leaves under address-space limits from well below to well
// above what it needs. Each run ends with the unlimited run's verdict or with
// "cannot allocate memory", status 70; and a limit costs at most a few times
// the unlimited time (the bound here is loose: the machine may be busy).
TEST(HostFaults, AddressSpaceLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  support::Scratch dir;
  auto inputs = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05","env":"prod"})", bench::dayLeaves(200'000));
  ASSERT_TRUE(inputs) << inputs.error().message();
  const std::string day = dir.write("day.json", *jcs::Marshal(ledger::InputsJSON(*inputs)));
  const std::vector<std::string> args = {"ledger",   "--day", "2024-01-05", "--ots", dir.write("day.ots", ""),
                                         "--inputs", day};

  auto timed = [](const std::string& program, const std::vector<std::string>& a) {
    const auto start = std::chrono::steady_clock::now();
    support::RunResult r = support::RunBinary(program, a);
    return std::pair{r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  };
  const auto [free, freeSeconds] = timed(VELMO_BINARY, args);
  ASSERT_EQ(free.status, 2) << free.err;  // the day is read and hashed whole; the empty proof then fails
  for (int mib : {48, 64, 80, 96, 120, 160, 256}) {
    std::vector<std::string> limited = {"--as=" + std::to_string(mib << 20), "--", VELMO_BINARY};
    limited.insert(limited.end(), args.begin(), args.end());
    const auto [r, seconds] = timed("/usr/bin/prlimit", limited);
    const std::string name = std::to_string(mib) + " MiB";
    if (r.status == 70) {
      EXPECT_EQ(r.err, "velmo-verify: cannot allocate memory\n") << name;
      EXPECT_EQ(r.out, "") << name;
    } else {
      expectSame(r, free, name);
    }
    EXPECT_LT(seconds, 10 + 20 * freeSeconds) << name << " (unlimited: " << freeSeconds << " s)";
  }
}

// OpenSSL configurations that would take algorithms away (a FIPS default
// property with no FIPS provider; the base provider alone) change nothing:
// every run of the demo gives the output it gives without them.
TEST(HostFaults, HostileOpenSSLConfiguration) {
  support::Scratch dir;
  const std::string fips = dir.write("fips.cnf",
                                     "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp\n"
                                     "[evp]\ndefault_properties = fips=yes\n");
  const std::string base = dir.write("base.cnf",
                                     "openssl_conf = openssl_init\n[openssl_init]\nproviders = providers\n"
                                     "[providers]\nbase = base\n[base]\nactivate = 1\n");
  const fs::path samples = fs::path(VELMO_SOURCE_DIR) / "examples/samples";
  std::istringstream lines(slurp(fs::path(VELMO_SOURCE_DIR) / "examples/demo-commands"));
  std::string line, at;
  std::vector<std::vector<std::string>> runs;
  while (std::getline(lines, line)) {
    if (line.starts_with("at=")) at = line.substr(3);
    if (!line.starts_with("run ")) continue;
    std::istringstream words(line.substr(4));
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w == "$at" ? at : w);
    runs.push_back(args);
  }
  ASSERT_GE(runs.size(), 10u);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  }
  env.erase("OPENSSL_CONF");
  for (const std::vector<std::string>& args : runs) {
    const support::RunResult quiet = support::RunBinary(VELMO_BINARY, args, {.env = env, .cwd = samples.string()});
    EXPECT_FALSE(quiet.signaled) << args[0];
    for (const std::string& conf : {fips, base}) {
      std::map<std::string, std::string> hostile = env;
      hostile["OPENSSL_CONF"] = conf;
      const support::RunResult r = support::RunBinary(VELMO_BINARY, args, {.env = hostile, .cwd = samples.string()});
      expectSame(r, quiet, args[0] + " " + args[1] + " with " + fs::path(conf).filename().string());
    }
  }
}

}  // namespace
