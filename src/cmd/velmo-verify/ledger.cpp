#include "cmd/velmo-verify/commands.h"

namespace cli {

// Not built yet: refuses every command line rather than pretend to verify.
void ledgerCmd(const Args&) { usage(); }
void inclusion(const Args&) { usage(); }

}  // namespace cli
