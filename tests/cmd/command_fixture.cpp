/*
 * Runs the built binary and repacks its captured output, error text and status as an Outcome.
 */
#include "cmd/command_fixture.h"

#include "support/run_binary.h"

namespace cmdtest {

Outcome runVerifier(const std::vector<std::string>& args) {
  const support::RunResult r = support::RunBinary(VELMO_BINARY, args);
  return Outcome{r.out, r.err, r.status};
}

}  // namespace cmdtest
