// The second runner of the command tests: with VELMO_RUNNER=library in the
// environment, every run of velmo-verify in a test is the front end's
// command in this process (cli::Run, the libvelmo-verify entries), so one
// table of cases proves both the program and the library.
#include <cstdlib>
#include <string_view>

#include "cmd/velmo-verify/commands.h"
#include "support/run_binary.h"

namespace {

const bool kRegistered = [] {
  const char* runner = std::getenv("VELMO_RUNNER");
  if (runner == nullptr || std::string_view(runner) != "library") return false;
  support::SetInProcessRunner(VELMO_BINARY, [](const std::vector<std::string>& args) {
    const velmo::Outcome o = cli::Run(args, velmo::Instant::Now());
    return support::RunResult{o.out, o.err, o.status, false};
  });
  return true;
}();

}  // namespace
