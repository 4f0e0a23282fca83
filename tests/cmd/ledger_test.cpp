// velmo-verify ledger, run as users run it: a day's inputs, its timestamp
// proof and, optionally, a fake block explorer on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "platform/encoding.h"
#include "support/forge_ots.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using ots_test::bitcoin;
using ots_test::header;
using ots_test::kMore;
using ots_test::pending;

const std::string kDay = "2024-06-10";

// A scratch folder with a day of two leaves, written as the service publishes it.
class LedgerCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = support::TempPath(std::string("ledger-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::vector<ledger::Leaf> leaves(2);
    leaves[0].Kind = "issued";
    leaves[0].ApprovalNumber = "VA-2024-000123";
    leaves[0].ManifestSHA256 = std::string(64, 'a');
    leaves[0].SignedAt = "2024-06-10T09:00:00Z";
    leaves[1].Kind = "revoked";
    leaves[1].ApprovalNumber = "VA-2024-000007";
    leaves[1].ManifestSHA256 = std::string(64, 'b');
    leaves[1].RevokedAt = "2024-06-10T08:00:00Z";
    auto inputs = ledger::NewInputs(kDay, R"({"day":"2024-06-10","v":1})", leaves);
    ASSERT_TRUE(inputs) << inputs.error().message();
    inputs_ = *inputs;
    digest_ = *platform::HexDecode(inputs_.Digest);
    writeInputs(inputs_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeInputs(const ledger::Inputs& in) { write("inputs.json", *jcs::Marshal(ledger::InputsJSON(in))); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  support::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "ledger");
    return support::RunBinary(VELMO_BINARY, args);
  }
  support::RunResult runDay(const std::string& ots, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--day", kDay, "--ots", write("day.ots", ots), "--inputs", path("inputs.json")};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  std::string digestLine() const {
    return "digest " + inputs_.Digest + " recomputed from 2 leaf(s) and the anchor of " + kDay + "\n";
  }

  fs::path dir_;
  ledger::Inputs inputs_;
  std::string digest_;  // 32 raw bytes
};

void expect(const support::RunResult& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

TEST_F(LedgerCommand, StampedInBitcoinWithoutHeaderCheck) {
  // Two Bitcoin attestations: the smaller height is the one named.
  const std::string ots = header(digest_) + kMore + bitcoin(840010) + bitcoin(840001);
  expect(runDay(ots),
         digestLine() +
             "OK proof carries Bitcoin block 840001; the block header was not checked (use "
             "--btc-header-url, or ots verify)\n",
         "", 0);
  // An empty explorer address counts as absent.
  expect(runDay(ots, {"--btc-header-url", ""}),
         digestLine() +
             "OK proof carries Bitcoin block 840001; the block header was not "
             "checked (use --btc-header-url, or ots verify)\n",
         "", 0);
}

TEST_F(LedgerCommand, PendingProof) {
  expect(runDay(header(digest_) + pending("https://alice.example")), digestLine() + "PENDING\n",
         "the proof has no Bitcoin attestation yet; fetch it again later\n", 6);
}

TEST_F(LedgerCommand, ProofOfAnotherDigest) {
  const std::string other(32, '\x22');
  // Even a proof without a Bitcoin attestation is judged on its digest first.
  expect(runDay(header(other) + pending("https://alice.example")), "DIGEST_MISMATCH\n",
         "the proof stamps " + platform::HexEncode(other) + ", the day's digest is " + inputs_.Digest + "\n", 3);
}

TEST_F(LedgerCommand, MalformedProof) {
  const support::RunResult r = runDay("not a timestamp file");
  EXPECT_EQ(r.out, "BAD_PROOF\n");
  EXPECT_TRUE(r.err.starts_with("ots: malformed proof: ")) << r.err;
  EXPECT_EQ(r.status, 2);
}

TEST_F(LedgerCommand, InputsThatDoNotHold) {
  // The day is compared as text, before anything is recomputed.
  expect(run({"--day", "2024-6-10", "--ots", path("missing.ots"), "--inputs", path("inputs.json")}), "BAD_LEDGER\n",
         "the inputs are for 2024-06-10, not 2024-6-10\n", 2);
  // A bad inputs file is reported before the proof file is even read.
  ledger::Inputs forged = inputs_;
  forged.Digest = std::string(64, '0');
  writeInputs(forged);
  expect(run({"--day", kDay, "--ots", path("missing.ots"), "--inputs", path("inputs.json")}), "BAD_LEDGER\n",
         "digest does not match the anchor and the root\n", 2);
}

TEST_F(LedgerCommand, UnreadableFilesAndUsage) {
  const auto missing = run({"--day", kDay, "--ots", path("missing.ots"), "--inputs", path("inputs.json")});
  expect(missing, "", "velmo-verify: open " + path("missing.ots") + ": no such file or directory\n", 64);
  const auto noInputs = run({"--day", kDay, "--ots", path("missing.ots"), "--inputs", path("none.json")});
  expect(noInputs, "", "velmo-verify: open " + path("none.json") + ": no such file or directory\n", 64);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--day", kDay, "--ots", "x.ots"},
           {"--day", "", "--ots", "x.ots", "--inputs", "i.json"},
           {"--day", kDay, "--ots", "x.ots", "--inputs", "i.json", "--btc-header-url"},
           {"--day", kDay, "--ots", "x.ots", "--inputs", "i.json", "--at", "2024-06-10T00:00:00Z"},
       }) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.starts_with("usage: velmo-verify")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(LedgerCommand, InputsFromANamedPipe) {
  // The day is read from a pipe whose writer is waiting for a reader. Should
  // the check open it and let it go before reading, the writer's data would be
  // lost and the next open would wait for a writer that never comes: the
  // writer then opens it once more and closes it, so the check ends on an
  // empty file instead of hanging.
  ::signal(SIGPIPE, SIG_IGN);  // a write after the reader left fails instead
  const std::string fifo = path("inputs.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = *jcs::Marshal(ledger::InputsJSON(inputs_));
  std::atomic<bool> checked{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
    while (!checked) {
      const int again = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // only while a reader waits
      if (again >= 0) ::close(again);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string ots = header(digest_) + bitcoin(840001);
  const support::RunResult r = run({"--day", kDay, "--ots", write("day.ots", ots), "--inputs", fifo});
  checked = true;
  writer.join();
  expect(r,
         digestLine() +
             "OK proof carries Bitcoin block 840001; the block header was not checked (use "
             "--btc-header-url, or ots verify)\n",
         "", 0);
}

// A header whose merkle root field carries the proof's commitment.
std::string HeaderFor(const std::string& root) {
  std::string h(80, '\0');
  h[0] = 0x02;
  h.replace(36, 32, root);
  return h;
}

std::string BlockId(const std::string& header) {
  std::string id = crypto::Sha256(crypto::Sha256(header));
  std::reverse(id.begin(), id.end());
  return platform::HexEncode(id);
}

TEST_F(LedgerCommand, HeaderCheckedWithTheExplorer) {
  const std::string good = HeaderFor(digest_);
  const std::string bad = HeaderFor(std::string(32, '\x33'));
  std::map<std::string, std::string> replies = {
      {"/api/block-height/840001", BlockId(good) + "\n"},
      {"/api/block/" + BlockId(good) + "/header", platform::HexEncode(good) + "\n"},
      {"/api/block-height/840002", BlockId(bad)},
      {"/api/block/" + BlockId(bad) + "/header", platform::HexEncode(bad)},
  };
  support::HttpServer explorer([&](const support::HttpRequest& r) {
    auto it = replies.find(r.target);
    return it == replies.end() ? support::HttpReply::Text(404, "") : support::HttpReply::Text(200, it->second);
  });
  const std::string base = explorer.url() + "/api//";
  expect(runDay(header(digest_) + bitcoin(840001), {"--btc-header-url", base}),
         digestLine() + "OK Bitcoin block 840001, merkle root matches the block header from " + base + "\n", "", 0);

  expect(runDay(header(digest_) + kMore + bitcoin(840001) + bitcoin(840002), {"--btc-header-url", base}),
         digestLine() + "BLOCK_MISMATCH\n",
         "block 840002: the merkle root in the header is " + platform::HexEncode(std::string(32, '\x33')) +
             ", the proof commits to " + inputs_.Digest + "\n",
         8);

  expect(runDay(header(digest_) + bitcoin(840009), {"--btc-header-url", base}), digestLine() + "BLOCK_MISMATCH\n",
         explorer.url() + "/api/block-height/840009: status 404\n", 8);
}

}  // namespace
