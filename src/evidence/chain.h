// Path validation of a device CA at an instant, for the credential checks.
//
// Every root is a trust anchor, self-signed or not; the device CAs of the
// pack are candidate intermediates; every certificate of the chain must be
// in force at the instant (to the nanosecond: a chain valid at 10:00:00Z is
// out of force at 10:00:00.000001Z when a certificate ends at 10:00:00Z); any
// extended key usage is accepted.
//
//   platform::Status ok = evidence::verifyChain(ca, cas, roots, at);
//   // error: "unable to get local issuer certificate", "certificate has expired", ...
//
// (Private to this package for now; a shared path validator may replace it.)
#pragma once

#include <optional>
#include <vector>

#include <openssl/x509.h>

#include "pki/pki.h"
#include "platform/error.h"
#include "platform/openssl.h"
#include "platform/time.h"

namespace evidence {

// Succeeds when `cert` chains to one of `roots` through `intermediates`, every
// certificate valid at `at`. The error message is the path builder's reason.
platform::Status verifyChain(X509* cert, const std::vector<platform::X509Ptr>& intermediates, const pki::Pool& roots,
                             platform::Instant at);

// True when the certificate's validity period covers the instant, both bounds
// included (an instant with a fraction of a second past not-after is outside).
// An unreadable validity time is outside.
bool inForce(X509* cert, platform::Instant at);

// The seconds since the epoch of an ASN.1 time, or nullopt when it is malformed.
std::optional<std::int64_t> asn1Seconds(const ASN1_TIME* t);

}  // namespace evidence
