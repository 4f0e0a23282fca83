// Validity periods of device certificates, judged to the nanosecond: a
// certificate that ends at 10:00:00Z is out of force at 10:00:00.000001Z.
// (The device CA's path to the roots is validated by pki::VerifyChain, which
// judges the same edges.)
//
//   if (!evidence::inForce(cert, receivedAt)) ...
#pragma once

#include <openssl/x509.h>

#include "platform/time.h"

namespace evidence {

// True when the certificate's validity period covers the instant, both bounds
// included (an instant with a fraction of a second past not-after is outside).
// An unreadable validity time is outside.
bool inForce(X509* cert, platform::Instant at);

}  // namespace evidence
