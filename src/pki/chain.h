// Certificate path validation at a chosen instant.
//
//   std::vector<X509*> carried = {...};  // certificates that came with the document
//   platform::Status ok = pki::VerifyChain(leaf, carried, roots, instant);
//   // error text: "certificate has expired", "unable to get local issuer certificate", ...
//
// Every certificate of the pool is a trust anchor, self-signed or not, so a
// user may pin an intermediate. No extended key usage is required anywhere
// along the path: documents signed under private usages must still chain.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/x509.h>

#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"

namespace pki {

// Validates a path from `leaf` to a certificate of `pool` at `at`, taking
// `intermediates` (which may include the leaf itself) as candidates. The error
// is the validator's own text for the first problem it met.
platform::Status VerifyChain(X509* leaf, const std::vector<X509*>& intermediates, const Pool& pool,
                             const platform::Instant& at);

// One validation at a whole second, both bounds of every validity included;
// VerifyChain is this at the second of the instant and, inside a second, at
// the next one too.
platform::Status VerifyChainAtSecond(X509* leaf, const std::vector<X509*>& intermediates, const Pool& pool,
                                     std::int64_t seconds);

}  // namespace pki
