// Several threads verifying different artefacts at once with one Roots get
// exactly what one process per artefact gets: the same texts and statuses.
// The ThreadSanitizer build (VELMO_TSAN=ON) runs this test too.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/forge_pack.h"
#include "support/run_binary.h"
#include "support/temp_path.h"
#include "velmo/verify.h"

namespace {

using forge::EvidencePack;

struct Texts {
  std::string out;
  std::string err;
  int status = -1;
  bool operator==(const Texts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Texts& r) {
  return os << "status " << r.status << "\nout: " << r.out << "err: " << r.err;
}

TEST(Concurrency, ThreadsWithOneRootsGiveWhatProcessesGive) {
  support::Scratch dir;
  const std::string rootPath = dir.write("root.pem", forge::Pki().root.pem());
  // Passing packs and packs that fail in different places, each twice under
  // another name, and one file that is not there.
  const std::vector<std::function<void(EvidencePack&)>> changes = {
      [](EvidencePack&) {},
      [](EvidencePack& p) { p.batches[0].set["sha256"] = "\"" + std::string(64, '0') + "\""; },
      [](EvidencePack& p) { p.set["batches_root"] = "\"" + std::string(64, '0') + "\""; },
      [](EvidencePack& p) { p.batches[1].credRef = "nobody"; },
      [](EvidencePack& p) { p.tamper = [](auto& m) { forge::Remove(m, "manifest.p7s"); }; },
      [](EvidencePack& p) { p.set["count_rule"] = R"("velmo.count/2")"; },
  };
  std::vector<std::string> packs;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EvidencePack p;
    changes[i](p);
    const std::string zip = p.Zip();
    packs.push_back(dir.write("a" + std::to_string(i) + ".zip", zip));
    packs.push_back(dir.write("b" + std::to_string(i) + ".zip", zip));
  }
  packs.push_back(dir.path("absent.zip"));

  std::vector<Texts> byProcess;
  for (const std::string& pack : packs) {
    const support::RunResult r =
        support::RunBinary(VELMO_BINARY, {"evidence", pack, "--ca", rootPath, "--at", forge::kPackAtText});
    byProcess.push_back(Texts{r.out, r.err, r.status});
  }

  // Every thread verifies every pack, each starting at another one, so that
  // different packs and the same pack are both in flight at once.
  const velmo::Roots roots = velmo::Roots::FromFile(rootPath);
  ASSERT_TRUE(roots.ok()) << roots.error();
  const velmo::EvidenceOptions options{.at = velmo::Instant::Parse(forge::kPackAtText)};
  constexpr unsigned kThreads = 4;
  std::vector<std::vector<Texts>> byThread(kThreads, std::vector<Texts>(packs.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < packs.size(); ++k) {
        const std::size_t i = (k + t * 3) % packs.size();
        const velmo::EvidenceOutcome o = velmo::VerifyEvidence(roots, velmo::Input::File(packs[i]), options);
        byThread[t][i] = Texts{o.out, o.err, o.status};
      }
    });
  for (std::thread& t : threads) t.join();

  for (unsigned t = 0; t < kThreads; ++t)
    for (std::size_t i = 0; i < packs.size(); ++i) EXPECT_EQ(byThread[t][i], byProcess[i]) << packs[i];
  // The cases differ from one another: the comparison is not of one outcome.
  EXPECT_NE(byProcess[0], byProcess[2]);
  EXPECT_NE(byProcess[2], byProcess[4]);
}

// Roots fresh from their file, used by two threads at the same moment: the
// first use of a certificate must not write into it (OpenSSL caches what it
// decodes of a certificate on first use). Under ThreadSanitizer a round
// where both threads reach that first use at once is reported.
TEST(Concurrency, FreshRootsUsedByTwoThreadsAtOnce) {
  support::Scratch dir;
  const std::string rootPath = dir.write("root.pem", forge::Pki().root.pem());
  const std::string pack = dir.write("pack.zip", EvidencePack().Zip());
  const velmo::EvidenceOptions options{.at = velmo::Instant::Parse(forge::kPackAtText)};
  for (int round = 0; round < 20; ++round) {
    const velmo::Roots roots = velmo::Roots::FromFile(rootPath);
    ASSERT_TRUE(roots.ok()) << roots.error();
    std::atomic<int> ready{0};
    Texts got[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        const velmo::EvidenceOutcome o = velmo::VerifyEvidence(roots, velmo::Input::File(pack), options);
        got[t] = Texts{o.out, o.err, o.status};
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got[0].status, 0) << got[0];
    EXPECT_EQ(got[0], got[1]);
  }
}

}  // namespace
