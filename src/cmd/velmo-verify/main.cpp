// velmo-verify: one run is one check. Dispatches on the first argument.
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "crypto/openssl.h"
#include "platform/files.h"
#include "tz/tz.h"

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
  boundMallocArenas();

  const cli::Args all(argv + 1, argv + argc);
  try {
    crypto::StartOpenSSL();
    if (auto loaded = tz::Load(); !loaded) {
      cli::err("velmo-verify: " + loaded.error().message() + "\n");
      cli::exitWith(70);
    }
    dispatch(all, now);
  } catch (const std::bad_alloc&) {
    // Memory ran out; the input was too much for this machine, not wrong.
    cli::err("velmo-verify: " + platform::SystemMessage(ENOMEM) + "\n");
    cli::exitWith(cli::kOutOfMemory);
  } catch (const crypto::LibraryFailure& e) {
    // OpenSSL could not do its part; nothing is known about the input.
    cli::err(std::string("velmo-verify: ") + e.what() + "\n");
    cli::exitWith(cli::kLibraryFailure);
  } catch (const std::exception& e) {
    cli::err(std::string("velmo-verify: internal error: ") + e.what() + "\n");
    cli::exitWith(cli::kLibraryFailure);
  }
  cli::exitWith(0);
}
