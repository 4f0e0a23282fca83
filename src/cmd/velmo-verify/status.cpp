#include "cmd/velmo-verify/commands.h"

namespace cli {

// Not built yet: refuse every command line rather than pretend to verify.
void revocations(const Args&, platform::Instant) { usage(); }
void anchor(const Args&, platform::Instant) { usage(); }

}  // namespace cli
