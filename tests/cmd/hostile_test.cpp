// Inputs and outputs a user may be handed: files that never end or cannot be
// read whole, and output that cannot be written.
#include <gtest/gtest.h>

#include "cmd/command_fixture.h"
#include "support/forge_cms.h"
#include "support/forge_pki.h"
#include "support/run_binary.h"

namespace {

using cmdtest::Outcome;
using cmdtest::runVerifier;
using forge::Pki;

// Runs the verifier on inputs and outputs that fail at the system level and pins its exact
// messages and exit statuses. A small fixture writes a root certificate and a signed revocation
// list to a scratch directory. The tests pass those paths to the program, directly or through a
// shell that first redirects output or shrinks the stack. Inputs that cannot be read end in 64,
// lost output in 74.
const char* kList =
    R"({"v":1,"env":"prod","version":7,"issued_at":"2025-03-01T00:00:00Z","not_after":"2025-03-08T00:00:00Z",)"
    R"("revoked":[],"revoked_devices":[]})";

// dir must stay the first member: members are initialised in declaration order, and roots and list
// both call dir.write.
struct Files {
  cmdtest::Scratch dir;
  std::string roots = dir.write("root.pem", Pki().root.pem());
  std::string list = dir.write("list.p7s", forge::SignedData({.content = kList,
                                                              .signers = {forge::Signer{.cert = Pki().status}},
                                                              .certs = {Pki().intermediate, Pki().status}}));
};

TEST(HostileInputs, FilesThatCannotBeReadWhole) {
  Files f;
  // /dev/zero has no end, so the size cap of 268435456 bytes (256 MiB) is what stops that read. An
  // empty name makes dir.path give the directory itself, which is reported differently as a list
  // and as a --ca file.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"revocations", "/dev/zero", "--ca", f.roots}, "velmo-verify: read /dev/zero: larger than 268435456 bytes\n"},
      {{"revocations", f.dir.path(""), "--ca", f.roots}, "velmo-verify: read " + f.dir.path("") + ": is a directory\n"},
      {{"revocations", f.list, "--ca", f.dir.path("")},
       "velmo-verify: no root certificate in " + f.dir.path("") + "\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = runVerifier(c.args);
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.status, 64) << c.args[1];
  }
}

TEST(HostileInputs, LostOutputIsNeverSuccess) {
  Files f;
  const std::string at = "2025-03-05T00:00:00Z";
  const struct {
    const char* redirect;
    std::string at;
    std::string err;
  } cases[] = {
      {">/dev/full", at, "velmo-verify: write standard output: no space left on device\n"},
      {">&-", at, "velmo-verify: write standard output: bad file descriptor\n"},
      // An expired list: the failed check's detail comes before the lost result.
      {">/dev/full", "2026-01-01T00:00:00Z",
       "the list expired at 2025-03-08T00:00:00Z\n"
       "velmo-verify: write standard output: no space left on device\n"},
  };
  for (const auto& c : cases) {
    // The shell receives the binary as $0 and its arguments as $@, and applies the redirection
    // before exec. With >&- descriptor 1 is closed, hence the bad file descriptor.
    const support::RunResult r =
        support::RunBinary("/bin/sh", {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, VELMO_BINARY,
                                       "revocations", f.list, "--ca", f.roots, "--at", c.at});
    EXPECT_EQ(r.err, c.err) << c.redirect;
    // 74 takes precedence even over the failed check of the expired list.
    EXPECT_EQ(r.status, 74) << c.redirect;
  }
}

// Nesting at the reader's depth cap, in members no check looks at, and far
// past it: every reader gets through on a 256 KiB stack.
TEST(HostileInputs, DeepNestingOnASmallStack) {
  Files f;
  // Each nested value is wrapped in one more object, so 9999 levels become 10000, which is still
  // read. The 200000 open brackets are refused with a depth error.
  constexpr std::size_t kDepth = 9999;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string nestedBody;
  for (std::size_t d = 0; d < kDepth; ++d) nestedBody += R"({"a":)";
  nestedBody += "1" + std::string(kDepth, '}');
  const std::string proof = f.dir.write("proof.json", R"({"x":)" + nested + "}");
  const std::string open = f.dir.write("open.json", std::string(200000, '['));
  const std::string seal = f.dir.write("seal.json", R"({"body":)" + nestedBody + "}");
  const std::string inputs = f.dir.write("inputs.json", R"({"leaves":)" + nested + "}");
  const std::string ots = f.dir.write("day.ots", "");
  const struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"inclusion", "--proof", proof, "--approval", "1"}, "BAD_PROOF\n", "the proof is for , not 1\n", 2},
      {{"inclusion", "--proof", open, "--approval", "1"}, "", "velmo-verify: " + open + ": exceeded max depth\n", 64},
      {{"seal", seal, "--ca", f.roots}, "BAD_SEAL\n", "unreadable list: cms: asn1 encoding routines: too small\n", 2},
      {{"ledger", "--day", "2024-05-01", "--ots", ots, "--inputs", inputs},
       "",
       "velmo-verify: " + inputs + ": json: member \"leaves\" of Inputs: expected an object, found an array\n",
       64},
  };
  for (const auto& c : cases) {
    // ulimit -s counts in KiB, and && keeps the binary from running if the limit cannot be set.
    // Because exec replaces the shell, a stack overflow would end this very process with a signal.
    std::vector<std::string> args = {"-c", "ulimit -s 256 && exec \"$0\" \"$@\"", VELMO_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const support::RunResult r = support::RunBinary("/bin/sh", args);
    EXPECT_FALSE(r.signaled) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

}  // namespace
