// The inclusion samples pass and fail as their names say.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ledger/decode.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

// Generates the sample files in a temporary directory, decodes and checks the ledger inputs, then
// runs the binary on the good and the tampered proof. The digest decoded from the inputs is the
// one the passing run must print, so the sample files have to agree with each other.
void MakeInclusionExamples(const std::filesystem::path& dir);

namespace {

namespace fs = std::filesystem;

TEST(InclusionExamples, ProofPassesTamperedFailsInputsCheck) {
  const fs::path dir = support::TempPath("inclusion-examples");
  MakeInclusionExamples(dir);

  std::ifstream f(dir / "ledger-inputs.json", std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  const std::string bytes = text.str();
  auto doc = json::Parse(bytes);
  // Stops the test on a parse failure, because the next step dereferences doc.
  ASSERT_TRUE(doc);
  ledger::Inputs inputs;
  ASSERT_TRUE(ledger::DecodeInputs(*doc, inputs));
  const auto checked = inputs.Check();
  EXPECT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(inputs.LeafCount, 4);

  const auto ok = support::RunBinary(
      VELMO_BINARY, {"inclusion", "--proof", (dir / "inclusion-proof.json").string(), "--approval", "VA-2024-000123"});
  EXPECT_EQ(ok.out, "OK VA-2024-000123 issued, leaf 2 of 4 on 2024-01-05, digest " + inputs.Digest + "\n");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.status, 0);

  const auto bad = support::RunBinary(
      VELMO_BINARY,
      {"inclusion", "--proof", (dir / "inclusion-proof-tampered.json").string(), "--approval", "VA-2024-000123"});
  // The tampered file is still well-formed JSON of the right shape, so it gets a verdict and
  // status 2 instead of a read error.
  EXPECT_EQ(bad.out, "BAD_PROOF\n");
  EXPECT_EQ(bad.err, "leaf_sha256 does not match the leaf\n");
  EXPECT_EQ(bad.status, 2);
  fs::remove_all(dir);
}

}  // namespace
