// velmo-verify: one run is one check. Dispatches on the first argument.
#include <cerrno>
#include <new>
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "platform/files.h"
#include "tz/tz.h"

namespace {

void dispatch(const cli::Args& all, platform::Instant now) {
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
}

}  // namespace

int main(int argc, char** argv) {
  // The check instant defaults to the time the command starts.
  const platform::Instant now = platform::Instant::Now();
  if (auto loaded = tz::Load(); !loaded) {
    cli::err("velmo-verify: " + loaded.error().message() + "\n");
    cli::exitWith(70);
  }

  const cli::Args all(argv + 1, argv + argc);
  try {
    dispatch(all, now);
  } catch (const std::bad_alloc&) {
    // Memory ran out; the input was too much for this machine, not wrong.
    cli::err("velmo-verify: " + platform::SystemMessage(ENOMEM) + "\n");
    cli::exitWith(cli::kOutOfMemory);
  }
  cli::exitWith(0);
}
