/*
 * Checks how PEM text is cut into blocks and how certificates are loaded from such files. The
 * loading tests join fixture files into temporary ones and go through pki::LoadCerts, while the
 * block tests hand text straight to crypto::PemBlocks. The two treat damage differently: a
 * malformed block is passed over as plain text, but a well-formed certificate block with bad
 * contents fails the whole load.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "crypto/pem.h"
#include "pki/pki.h"
#include "platform/files.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const char* name) {
  return *platform::ReadFile(std::string(VELMO_SOURCE_DIR) + "/tests/crypto/testdata/" + name);
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before its path is returned.
std::string WriteTemp(const std::string& name, const std::string& text) {
  const fs::path p = support::TempPath("pem-" + name);
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

TEST(LoadCerts, TakesCertificateBlocksOnlyInFileOrder) {
  const std::string cert = Fixture("cert.pem");
  const std::string key = Fixture("key.pem");
  // The same certificate appears twice and both copies count; the key block between the texts is
  // passed over.
  const auto certs = pki::LoadCerts(WriteTemp("mixed.pem", "leading text\n" + key + cert + "between\n" + cert));
  ASSERT_TRUE(certs) << certs.error().message();
  EXPECT_EQ(certs->size(), 2u);

  // A file without certificates loads successfully as an empty list.
  const auto only_key = pki::LoadCerts(WriteTemp("key.pem", key));
  ASSERT_TRUE(only_key);
  EXPECT_TRUE(only_key->empty());
}

TEST(LoadCerts, OneCorruptCertificateFailsTheWholeLoad) {
  const std::string cert = Fixture("cert.pem");
  // "AAAA" is valid base64 for three zero bytes, so the block itself is well formed and the
  // failure comes from decoding the certificate.
  const std::string corrupt = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  EXPECT_FALSE(pki::LoadCerts(WriteTemp("corrupt.pem", cert + corrupt)));
  EXPECT_FALSE(pki::LoadCerts("/nonexistent/roots.pem"));
}

TEST(PemBlocks, MalformedBlocksAreSkippedAsText) {
  const std::string good = "-----BEGIN X-----\naGk=\n-----END X-----\n";
  const auto blocks = crypto::PemBlocks(
      "-----BEGIN A-----\nnot base64!\n-----END A-----\n"  // bad body
      "-----BEGIN B-----\naGk=\n-----END C-----\n"         // mismatched END
      + good);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, "X");
  EXPECT_EQ(blocks[0].bytes, "hi");
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Shapes that cost a search for the END line per BEGIN line in a scanner
// that starts over after each one; the blocks found must be the same ones.
TEST(PemBlocks, HostileShapesFindTheUsualBlocks) {
  const std::string good = "-----BEGIN X-----\naGk=\n-----END X-----\n";
  const std::size_t n = 20000;
  // Where many BEGIN lines precede a single END, one block is expected: a BEGIN line is not
  // base64, so it cannot be part of an earlier block's body.
  const struct {
    const char* shape;
    std::string text;
    std::vector<std::string> types;
  } cases[] = {
      {"BEGIN lines without END", Repeat("-----BEGIN A-----\n", n) + good, {"X"}},
      {"BEGIN lines, one END at the end", Repeat("-----BEGIN A-----\n", n) + "-----END A-----\n", {"A"}},
      {"BEGIN lines with bodies, one END", Repeat("-----BEGIN A-----\nAAAA\n", n) + "-----END A-----\n", {"A"}},
      {"one END line with a long tail",
       Repeat("-----BEGIN A-----\n", n) + "-----END A----- " + std::string(n, 'x'),
       {}},
      {"END lines of another type", Repeat("-----BEGIN A-----\naGk=\n-----END B-----\n", n) + good, {"X"}},
      {"header lines, no END", "-----BEGIN A-----\n" + Repeat("k: v\n", n) + "\n" + good, {"X"}},
      {"header lines to the end", good + "-----BEGIN A-----\n" + Repeat("k: v\n", n), {"X"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> types;
    for (const crypto::PemBlock& b : crypto::PemBlocks(c.text)) types.push_back(b.type);
    EXPECT_EQ(types, c.types) << c.shape;
  }
}

}  // namespace
