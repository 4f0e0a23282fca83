// The commands, one per first argument (see main.cpp for the dispatch). Each
// receives the arguments after its command word (the approval check receives
// all of them) and either returns (status 0) or ends the process itself.
#pragma once

#include "cmd/velmo-verify/frame.h"

namespace cli {

void approval(const Args& args, platform::Instant now);     // approval.cpp
void revocations(const Args& args, platform::Instant now);  // status.cpp
void anchor(const Args& args, platform::Instant now);       // status.cpp
void ledgerCmd(const Args& args);                           // ledger.cpp
void inclusion(const Args& args);                           // ledger.cpp
void sealCmd(const Args& args, platform::Instant now);      // seal.cpp
void evidenceCmd(const Args& args, platform::Instant now);  // evidence.cpp

}  // namespace cli
