#include "cmd/velmo-verify/commands.h"

namespace cli {

// Not built yet: refuses every command line rather than pretend to verify.
void evidenceCmd(const Args&, platform::Instant) { usage(); }

}  // namespace cli
