// Running the built velmo-verify in a scratch folder and capturing exactly
// what it printed.
//
//   Scratch dir;
//   dir.write("root.pem", pki.root.pem());
//   Outcome r = runVerifier({"revocations", dir.path("list.p7s"), "--ca", dir.path("root.pem")});
//   EXPECT_EQ(r.out, "OK version 3, ...\n");
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/forge_pki.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

namespace cmdtest {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the binary with the arguments and waits for it.
Outcome runVerifier(const std::vector<std::string>& args);

// A fresh folder removed at the end of the test.
using support::Scratch;

// The usage text as the binary prints it.
using support::kUsage;

}  // namespace cmdtest
