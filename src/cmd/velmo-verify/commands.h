// The commands, one per first argument: each parses its arguments, calls
// one entry of libvelmo-verify and hands back its outcome; a command line it
// cannot use gives the usage outcome.
//
//   velmo::Outcome o = cli::Run({"inclusion", "--proof", "p.json", "--approval", "A-1"}, velmo::Instant::Now());
//   // o.out == "OK A-1 approved, leaf 3 of 7 on 2025-03-09, digest ...\n", o.status == 0
#pragma once

#include "cmd/velmo-verify/frame.h"

namespace cli {

// The whole command line after the program name; the approval check, the
// default command, receives all of it, every other command what follows its
// word. `now` is the check instant when "--at" is absent.
velmo::Outcome Run(const Args& all, velmo::Instant now);

}  // namespace cli
