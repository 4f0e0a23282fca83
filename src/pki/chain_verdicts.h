// Chain verdicts kept for reuse: many checks of the same certificate against
// the same intermediates and roots, at many instants, validate once per
// stretch of time rather than once per instant.
//
//   pki::ChainVerdicts verdicts(intermediates, roots);
//   platform::Status s = verdicts.Verify(ca, receivedAt);   // as VerifyChain(ca, intermediates, roots, receivedAt)
//
// The validator's only use of the time is to compare it with the validity
// bounds of the certificates it is given. Between two neighbouring bounds of
// all those certificates (and at each bound itself) every comparison comes
// out the same, so the verdict, its message included, does too: a verdict is
// kept per certificate and per such stretch, and an instant past a bound,
// where a certificate has expired or not yet begun, always gets a verdict of
// its own. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <openssl/x509.h>

#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"

namespace pki {

class ChainVerdicts {
 public:
  // Both must outlive this object.
  ChainVerdicts(std::vector<X509*> intermediates, const Pool& pool);

  const Pool& pool() const { return *pool_; }

  // The verdict of VerifyChain(leaf, intermediates, pool, at).
  platform::Status Verify(X509* leaf, const platform::Instant& at) const;

 private:
  platform::Status atSecond(X509* leaf, std::int64_t seconds) const;

  std::vector<X509*> intermediates_;
  const Pool* pool_;
  bool readable_ = true;              // every bound could be read; else nothing is kept
  std::vector<std::int64_t> bounds_;  // sorted: seconds at which a comparison may change
  mutable std::mutex m_;
  mutable std::map<X509*, std::vector<std::int64_t>> leafBounds_;  // bounds_ with the leaf's own
  mutable std::map<std::pair<X509*, std::int64_t>, platform::Status> verdicts_;
};

}  // namespace pki
