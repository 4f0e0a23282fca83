// velmo-verify: one run is one check. The command line is parsed, one entry
// of libvelmo-verify runs the check, and its two texts and status are what
// the run prints and ends with.
#include <cerrno>
#include <new>
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  // The check instant defaults to the time the command starts.
  const velmo::Instant now = velmo::Instant::Now();
  try {
    const velmo::Outcome o = cli::Run(cli::Args(argv + 1, argv + argc), now);
    cli::out(o.out);
    cli::flushOut();
    cli::err(o.err);
    cli::exitWith(o.status);
  } catch (const std::bad_alloc&) {
    // Memory ran out; the input was too much for this machine, not wrong.
    cli::err("velmo-verify: " + platform::SystemMessage(ENOMEM) + "\n");
    cli::exitWith(cli::kOutOfMemory);
  }
}
