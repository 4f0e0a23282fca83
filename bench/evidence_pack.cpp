// One large evidence pack: 10,000 play batches of 100 plays each (1,000,000
// plays) from one screen, one day's stats seal over all of them with its
// batch proofs and ledger proof, and one billing line over every play.
//
//   build/bench/bench_evidence_pack make /tmp/evpack            # writes pack.zip and root.pem
//   /usr/bin/time -v build/bench/bench_evidence_pack verify /tmp/evpack
//   build/bench/bench_evidence_pack breakdown /tmp/evpack       # time per kind of work
//
// "verify" runs the whole verification once, as the evidence command does,
// on every core the process may use; under `taskset -c 0` it runs on one,
// which gives the speed-up from one core to two. The command itself is
// measured against `unzip -p PACK | openssl dgst -sha256`, whole processes
// pair by pair.
// "breakdown" times, over the same pack, the kinds of work the verification
// is made of, each done on its own as the checks do it: reading the members
// (decompression and the CRC), the SHA-256 of bodies and rows, the ECDSA
// device and document signatures, parsing the JSON (batch bodies, manifest,
// proofs), and counting. An optional third argument of "make" sets the
// number of batches (plays per batch stay 100), for smaller runs under a
// profiler.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "archive/zip.h"
#include "crypto/digest.h"
#include "devsig/devsig.h"
#include "envelope/status.h"
#include "evidence/batches.h"
#include "evidence/credentials.h"
#include "evidence/driver.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/seals.h"
#include "json/json.h"
#include "pki/pki.h"
#include "pop/batch.h"
#include "pop/count.h"
#include "support/forge_pack.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPlaysPerBatch = 100;
const char* const kAt = "2024-05-10T00:00:00Z";

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_evidence_pack: %s\n", what.c_str());
  std::exit(1);
}

void make(const fs::path& dir, int batches) {
  fs::create_directories(dir);
  const forge::EvidencePack p = forge::LargePack(batches, kPlaysPerBatch);
  const std::int64_t plays = static_cast<std::int64_t>(batches) * kPlaysPerBatch;
  const auto t0 = Clock::now();
  p.Write(dir / "pack.zip");
  std::ofstream(dir / "root.pem", std::ios::binary) << forge::Pki().root.pem();
  std::printf("made %d batches, %lld plays in %.1f s: %s (%llu bytes)\n", batches, static_cast<long long>(plays),
              since(t0), (dir / "pack.zip").c_str(), static_cast<unsigned long long>(fs::file_size(dir / "pack.zip")));
}

pki::Pool roots(const fs::path& dir) {
  auto certs = pki::LoadCerts((dir / "root.pem").string());
  if (!certs || certs->empty()) die("no root.pem in " + dir.string());
  return pki::Pool(std::move(*certs));
}

void verify(const fs::path& dir) {
  const pki::Pool pool = roots(dir);
  const auto t0 = Clock::now();
  const platform::Result<evidence::Result> r =
      evidence::Verify((dir / "pack.zip").string(), pool, platform::ParseRFC3339(kAt).value());
  const double s = since(t0);
  if (!r) die(evidence::Describe(r.error()));
  std::printf("verified in %.2f s: %lld batches, %lld plays, %lld seals, %zu lines\n", s,
              static_cast<long long>(r->Batches), static_cast<long long>(r->Plays), static_cast<long long>(r->Seals),
              r->Lines.size());
}

void breakdown(const fs::path& dir) {
  const pki::Pool pool = roots(dir);
  const platform::Instant at = platform::ParseRFC3339(kAt).value();
  auto zip = archive::ZipArchive::Open((dir / "pack.zip").string());
  if (!zip) die(zip.error().message());
  const evidence::PackReader pack(*zip);

  auto t0 = Clock::now();
  const std::string manifestBytes = pack.read("manifest.json").value();
  const std::string p7s = pack.read("manifest.p7s").value();
  const double readManifest = since(t0);

  t0 = Clock::now();
  (void)envelope::VerifyStatusDocument(p7s, pool, at).value();
  const double manifestSignature = since(t0);

  t0 = Clock::now();
  const evidence::Manifest manifest = evidence::Parse(manifestBytes).value();
  const double manifestJSON = since(t0);

  // One batch at a time, as the batch checks go, each kind of work timed apart.
  const evidence::CredentialTable keys = evidence::loadKeys(pack, manifest, pool).value();
  double readBodies = 0, deviceSignatures = 0, bodyDigests = 0, bodyJSON = 0, counting = 0;
  std::vector<evidence::CheckedRow> rows;
  std::int64_t plays = 0;
  for (const evidence::Batch& b : manifest.Batches) {
    t0 = Clock::now();
    const std::string body = pack.read(b.File).value();
    readBodies += since(t0);
    t0 = Clock::now();
    if (!devsig::Verify(keys.at(b.CredRef).pub.get(), body, b.Signature)) die("device signature");
    deviceSignatures += since(t0);
    t0 = Clock::now();
    rows.push_back({evidence::Row(b, crypto::Sha256Hex(body)).value(), {}});
    bodyDigests += since(t0);
    t0 = Clock::now();
    const pop::Batch parsed = pop::ParseBatch(body).value();
    bodyJSON += since(t0);
    t0 = Clock::now();
    for (const auto& [cell, n] : pop::Count(parsed, evidence::internal::countCtx(b, rows.back().row.ReceivedAt)).Totals)
      plays += n;
    counting += since(t0);
  }

  t0 = Clock::now();
  for (evidence::CheckedRow& r : rows) r = evidence::CheckedRow::Of(std::move(r.row));
  (void)evidence::RootOf(rows);
  const double rowHashes = since(t0);

  t0 = Clock::now();
  evidence::Result sealResult;
  if (!evidence::checkSeals(pack, manifest, rows, pool, at, sealResult)) die("seals");
  const double seals = since(t0);

  t0 = Clock::now();
  const std::string proofs = pack.read(manifest.Seals[0].Proofs).value();
  const double readProofs = since(t0);
  t0 = Clock::now();
  (void)json::Parse(proofs).value();
  const double proofsJSON = since(t0);

  const std::vector<std::pair<const char*, double>> parts = {
      {"read manifest members", readManifest},
      {"manifest signature (CMS, ECDSA, chain)", manifestSignature},
      {"manifest JSON", manifestJSON},
      {"read batch bodies (inflate, CRC)", readBodies},
      {"device signatures (ECDSA, SHA-256 of each body)", deviceSignatures},
      {"body digests (SHA-256)", bodyDigests},
      {"row hashes and Merkle root (JCS, SHA-256)", rowHashes},
      {"batch bodies JSON", bodyJSON},
      {"counting plays", counting},
      {"seal checks (all)", seals},
      {"  of which: read proofs file", readProofs},
      {"  of which: proofs JSON parse", proofsJSON},
  };
  double total = 0;
  for (const auto& [name, s] : parts)
    if (name[0] != ' ') total += s;
  for (const auto& [name, s] : parts) std::printf("%-50s %8.3f s  %5.1f%%\n", name, s, 100 * s / total);
  std::printf("%-50s %8.3f s  (%lld plays)\n", "sum", total, static_cast<long long>(plays));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: bench_evidence_pack make|verify|breakdown DIR [BATCHES]");
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  if (mode == "make") make(dir, argc > 3 ? std::atoi(argv[3]) : 10000);
  else if (mode == "verify") verify(dir);
  else if (mode == "breakdown") breakdown(dir);
  else die("unknown mode " + mode);
  return 0;
}
