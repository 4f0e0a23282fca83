// The evidence samples give the result their names say, under the demo root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_binary.h"
#include "support/temp_path.h"

// Declared here by hand, outside the unnamed namespace, so that it links to a definition in
// another source file.
void MakeEvidenceExamples(const std::filesystem::path& dir);

namespace {

namespace fs = std::filesystem;

TEST(EvidenceExamples, CleanPartialPending) {
  const fs::path dir = support::TempPath("evidence-examples");
  MakeEvidenceExamples(dir);
  // Shared by the clean and pending runs. The partial run recounts 3 plays instead of 5, so it
  // spells out its own text.
  const std::string head =
      "2 batch(es) verified, 5 play(s) recounted, 1 seal(s) checked\n"
      "line 7  R-1  5 plays  5.000 units  0.13 KZT\n";
  // The fixed instant keeps the results independent of the day the test runs.
  const auto run = [&](const std::string& pack) {
    return support::RunBinary(VELMO_BINARY, {"evidence", (dir / pack).string(), "--ca",
                                             (dir / "demo-root.pem").string(), "--at", "2025-03-10T12:00:00Z"});
  };
  auto r = run("evidence-clean.zip");
  EXPECT_EQ(r.out, head + "OK\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = run("evidence-partial.zip");
  EXPECT_EQ(r.out,
            "2 batch(es) verified, 3 play(s) recounted, 1 seal(s) checked\n"
            "line 7  R-1  5 plays  5.000 units  0.13 KZT\nPARTIAL\n");
  // The batch taken as declared accounts for the 2 plays absent from the recount: 5 - 2 = 3.
  EXPECT_EQ(r.err, "partial: batch 2 (device dev-1, sequence 11): contributions taken as declared, not recounted\n");
  EXPECT_EQ(r.status, 9);

  r = run("evidence-pending.zip");
  EXPECT_EQ(r.out, head + "PENDING_LEDGER\n");
  EXPECT_EQ(r.err, "pending: seal 2024-05-01: no ledger proof in the pack yet\n");
  EXPECT_EQ(r.status, 6);
  fs::remove_all(dir);
}

}  // namespace
