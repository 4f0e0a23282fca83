#include "evidence/chain.h"

#include "platform/openssl.h"

namespace evidence {

bool inForce(X509* cert, platform::Instant at) {
  const std::optional<platform::Instant> from = platform::InstantOf(X509_get0_notBefore(cert));
  const std::optional<platform::Instant> until = platform::InstantOf(X509_get0_notAfter(cert));
  // Both bounds are whole seconds, so a fraction past not-after is outside.
  return from && until && *from <= at && at <= *until;
}

}  // namespace evidence
