// The shared library's own source: its version.
#include "velmo/verify.h"

namespace velmo {

std::string_view Version() { return VELMO_VERSION; }

}  // namespace velmo
