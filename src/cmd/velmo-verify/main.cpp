// velmo-verify: one run is one check. The command line is parsed, one entry
// of libvelmo-verify runs the check, and its two texts and status are what
// the run prints and ends with.
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "platform/files.h"

namespace {

// glibc gives each thread that allocates an arena of its own and reserves
// 128 MiB of address space for it. Under a limit on the address space or the
// data size that reservation fails, and then fails again on every allocation
// of that worker, so the parallel work crawls. Under such a limit all threads
// share the one main arena instead (the hot paths allocate little).
void boundMallocArenas() {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      mallopt(M_ARENA_MAX, 1);
      return;
    }
  }
}

// libzip turns each member's DOS time into a time_t with mktime(), and while
// TZ is unset glibc looks at /etc/localtime again on every such call: 20,000
// stat calls for a pack of 10,000 batches, before any check can start. Naming
// that same zone keeps it and drops the repeated looks. The program shows no
// local time and starts no other program.
void nameLocalZone() {
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace

int main(int argc, char** argv) {
  boundMallocArenas();
  nameLocalZone();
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
