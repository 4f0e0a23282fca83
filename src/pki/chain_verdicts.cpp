#include "pki/chain_verdicts.h"

#include <algorithm>
#include <ctime>

#include <openssl/asn1.h>

#include "pki/chain.h"

namespace pki {

namespace {

// Adds the seconds around the validity bounds of `cert` at which the result of
// comparing a whole second with them may change: the bound's own second and
// the next one (a bound with a fraction lies between the two). False when a
// bound cannot be read.
bool addBounds(X509* cert, std::vector<std::int64_t>& out) {
  for (const ASN1_TIME* t : {X509_get0_notBefore(cert), X509_get0_notAfter(cert)}) {
    std::tm tm{};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    const std::int64_t s = timegm(&tm);
    out.push_back(s);
    out.push_back(s + 1);
  }
  return true;
}

void sortUnique(std::vector<std::int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The stretch of `bounds` a second falls in: an even key between two bounds,
// an odd one on a bound.
std::int64_t stretchOf(const std::vector<std::int64_t>& bounds, std::int64_t second) {
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), second);
  const auto index = static_cast<std::int64_t>(at - bounds.begin());
  return 2 * index + (at != bounds.end() && *at == second ? 1 : 0);
}

}  // namespace

ChainVerdicts::ChainVerdicts(std::vector<X509*> intermediates, const Pool& pool)
    : intermediates_(std::move(intermediates)), pool_(&pool) {
  for (X509* c : intermediates_) readable_ = readable_ && addBounds(c, bounds_);
  for (const crypto::X509Ptr& c : pool.certs()) readable_ = readable_ && addBounds(c.get(), bounds_);
  sortUnique(bounds_);
}

platform::Status ChainVerdicts::atSecond(X509* leaf, std::int64_t seconds) const {
  if (!readable_) return VerifyChainAtSecond(leaf, intermediates_, *pool_, seconds);
  std::pair<X509*, std::int64_t> key;
  {
    const std::lock_guard lock(m_);
    auto [bounds, added] = leafBounds_.try_emplace(leaf);
    if (added) {
      bounds->second = bounds_;
      if (!addBounds(leaf, bounds->second)) bounds->second.clear();
      sortUnique(bounds->second);
    }
    if (bounds->second.empty()) return VerifyChainAtSecond(leaf, intermediates_, *pool_, seconds);
    key = {leaf, stretchOf(bounds->second, seconds)};
    if (const auto kept = verdicts_.find(key); kept != verdicts_.end()) return kept->second;
  }
  // Two threads may validate the same stretch at once; both reach the same verdict.
  platform::Status verdict = VerifyChainAtSecond(leaf, intermediates_, *pool_, seconds);
  const std::lock_guard lock(m_);
  verdicts_.try_emplace(key, verdict);
  return verdict;
}

platform::Status ChainVerdicts::Verify(X509* leaf, const platform::Instant& at) const {
  if (leaf == nullptr) return VerifyChain(leaf, intermediates_, *pool_, at);
  VV_RETURN_IF_ERROR(atSecond(leaf, at.seconds));
  if (at.nanos != 0) VV_RETURN_IF_ERROR(atSecond(leaf, at.seconds + 1));
  return platform::Ok();
}

}  // namespace pki
