#include "cmd/velmo-verify/outer.h"

namespace cli {

// The service client is not part of this build yet: refuse every address
// rather than report an outer signature as checked.
platform::Result<envelope::OuterVerifier> makeOuterVerifier(const std::string&) {
  return platform::Fail("ncanode: the signature service client is not available in this build");
}

}  // namespace cli
