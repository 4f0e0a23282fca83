// velmo-verify: one run is one check. Dispatches on the first argument.
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "tz/tz.h"

int main(int argc, char** argv) {
  // The check instant defaults to the time the command starts.
  const platform::Instant now = platform::Instant::Now();
  if (auto loaded = tz::Load(); !loaded) {
    cli::err("velmo-verify: " + loaded.error().message() + "\n");
    cli::exitWith(70);
  }

  const cli::Args all(argv + 1, argv + argc);
  const cli::Args rest = all.empty() ? all : cli::Args(all.begin() + 1, all.end());
  const std::string first = all.empty() ? "" : all[0];

  if (first == "revocations") {
    cli::revocations(rest, now);
  } else if (first == "ledger") {
    cli::ledgerCmd(rest);
  } else if (first == "seal") {
    cli::sealCmd(rest, now);
  } else if (first == "evidence" || first == "plays") {
    cli::evidenceCmd(rest, now);
  } else if (first == "inclusion") {
    cli::inclusion(rest);
  } else if (first == "anchor") {
    cli::anchor(rest, now);
  } else {
    cli::approval(all, now);
  }
  cli::exitWith(0);
}
