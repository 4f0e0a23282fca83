// The seal samples pass, and the pending one stops at the ledger, as their
// names say, at the samples' instant.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_binary.h"
#include "support/temp_path.h"

void MakeSealExamples(const std::filesystem::path& dir);

namespace {

namespace fs = std::filesystem;

TEST(SealExamples, SealPassesPendingWaitsForTheLedger) {
  const fs::path dir = support::TempPath("seal-examples");
  MakeSealExamples(dir);
  const std::string roots = (dir / "demo-root.pem").string();
  const std::string at = "2025-03-10T12:00:00Z";

  const auto ok = support::RunBinary(VELMO_BINARY, {"seal", (dir / "seal.json").string(), "--ca", roots, "--at", at,
                                                    "--batch-proof", (dir / "seal-batch-proof.json").string()});
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out.rfind("OK day 2025-03-09, 3 batch(es), 1284 record(s), root ", 0), 0u) << ok.out;
  EXPECT_NE(ok.out.find("\nOK batch 1002 (sequence 57) is in the seal, place 2 of 3\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\nOK the seal is leaf "), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find(" on ledger day 2025-03-10, digest "), std::string::npos) << ok.out;

  const auto pending =
      support::RunBinary(VELMO_BINARY, {"seal", (dir / "seal-pending.json").string(), "--ca", roots, "--at", at});
  EXPECT_EQ(pending.out, ok.out.substr(0, ok.out.find('\n') + 1) + "PENDING_LEDGER\n");
  EXPECT_EQ(pending.err, "the ledger day that holds the seal is not digested yet; fetch the seal again later\n");
  EXPECT_EQ(pending.status, 6);
  fs::remove_all(dir);
}

}  // namespace
