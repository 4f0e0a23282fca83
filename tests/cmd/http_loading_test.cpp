// The HTTP library is loaded only by runs that talk to a service, and the
// archive library only by runs that open a pack: the binary lists neither
// among the libraries it needs, and the dynamic loader's own trace
// (LD_DEBUG=files) shows whether a run mapped them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

struct ServiceRun {
  std::string what;
  std::vector<std::string> args;
  bool loadsCurl;
  bool loadsZip = false;
};

// What the loader traced of a run over the sample files.
std::string LoaderTrace(const std::vector<std::string>& args) {
  support::RunOptions options;
  options.env = std::map<std::string, std::string>{{"LD_DEBUG", "files"}};
  options.cwd = std::string(VELMO_SOURCE_DIR) + "/examples/samples";
  return support::RunBinary(VELMO_BINARY, args, options).err;
}

TEST(HttpLoading, OnlyRunsWithAServiceLoadLibcurl) {
  const std::string at = "2025-03-10T12:00:00Z";
  // 127.0.0.1:1 refuses at once: the runs fail, after loading the library.
  const std::string nowhere = "http://127.0.0.1:1";
  const std::vector<ServiceRun> runs = {
      {"no arguments", {}, false},
      {"inclusion", {"inclusion", "--proof", "inclusion-proof.json", "--approval", "va-2024-000123"}, false},
      {"ledger", {"ledger", "--day", "2024-01-05", "--ots", "ledger-day.ots", "--inputs", "ledger-inputs.json"}, false},
      {"approval", {"approval-media.bin", "approval.p7s", "--roots", "demo-root.pem", "--at", at}, false},
      {"evidence", {"evidence", "evidence-clean.zip", "--ca", "demo-root.pem", "--at", at}, false, true},
      {"plays", {"plays", "--pack", "evidence-partial.zip", "--ca", "demo-root.pem", "--at", at}, false, true},
      {"ledger with an explorer",
       {"ledger", "--day", "2024-01-05", "--ots", "ledger-day.ots", "--inputs", "ledger-inputs.json",
        "--btc-header-url", nowhere},
       true},
      {"approval with NCANode",
       {"approval-media.bin", "approval.p7s", "--roots", "demo-root.pem", "--at", at, "--ncanode", nowhere},
       true},
  };
  for (const ServiceRun& r : runs) {
    const std::string trace = LoaderTrace(r.args);
    // The trace names every library mapped; libcrypto always is.
    ASSERT_NE(trace.find("file=libcrypto.so.3"), std::string::npos) << r.what << ": no loader trace\n" << trace;
    EXPECT_EQ(trace.find("file=libcurl.so") != std::string::npos, r.loadsCurl) << r.what;
    EXPECT_EQ(trace.find("file=libzip.so") != std::string::npos, r.loadsZip) << r.what;
  }
}

}  // namespace
