// Runs a program to completion and captures what it wrote, for the tests
// that check a command's standard output, standard error and exit status
// byte for byte.
//
//   support::RunResult r = support::RunBinary(VELMO_BINARY, {"inclusion", "--proof", p});
//   EXPECT_EQ(r.out, "BAD_PROOF\n");
//   EXPECT_EQ(r.status, 2);
//
// The program gets an empty standard input. Both output pipes are drained
// together, so a program that writes much to either cannot stall.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct RunResult {
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  int status = -1;        // the exit status, or 128 + the signal number
  bool signaled = false;  // true when a signal ended the program
};

struct RunOptions {
  // Replaces the whole environment when set; otherwise the test's own
  // environment is inherited.
  std::optional<std::map<std::string, std::string>> env;
  // Working directory of the program; empty keeps the test's.
  std::string cwd;
  // Bytes fed to standard input (then closed).
  std::string in;
};

// The usage text as velmo-verify prints it on standard error, line feed included.
extern const char* const kUsage;

// Runs `program` with `args` (argument 0 is the program path). A program that
// cannot be started gives status 127 and the reason on `err`.
RunResult RunBinary(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// Runs `program`'s work in this process instead: once set, every RunBinary of
// that program with default options (the environment, folder and standard
// input inherited) calls `runner` with the arguments. The command tests run
// their case tables this way a second time, through libvelmo-verify.
using InProcessRunner = std::function<RunResult(const std::vector<std::string>& args)>;
void SetInProcessRunner(const std::string& program, InProcessRunner runner);

}  // namespace support
