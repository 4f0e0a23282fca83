/*
 * Loads root certificates from a file or from PEM text into a shared, constant pool. A failed load
 * still returns a Roots, with a null `impl_` and a message, which PoolOf later hands to the check
 * as its error.
 */
#include "velmo/roots.h"

#include <memory>

#include "crypto/pem.h"
#include "pki/pki.h"
#include "velmo/frame.h"

namespace velmo {

Roots::Roots(std::shared_ptr<const Impl> impl, std::string error) : impl_(std::move(impl)), error_(std::move(error)) {}

Roots Roots::FromFile(const std::string& path) {
  try {
    auto certs = pki::LoadCerts(path);
    // A source that loads but holds no certificate fails too, since a pool without roots could
    // vouch for nothing.
    if (!certs || certs->empty()) return Roots(nullptr, "no root certificate in " + path);
    return Roots(std::make_shared<const Impl>(Impl{pki::Pool(std::move(*certs))}), "");
  } catch (const std::bad_alloc&) {
    return Roots(nullptr, OutOfMemoryMessage());
  }
}

Roots Roots::FromPem(std::string_view pem, const std::string& name) {
  try {
    auto certs = pki::ParseCerts(pem, name);
    if (!certs || certs->empty()) return Roots(nullptr, "no root certificate in " + name);
    return Roots(std::make_shared<const Impl>(Impl{pki::Pool(std::move(*certs))}), "");
  } catch (const std::bad_alloc&) {
    return Roots(nullptr, OutOfMemoryMessage());
  }
}

bool Roots::ok() const { return impl_ != nullptr; }

const std::string& Roots::error() const { return error_; }

std::size_t Roots::size() const { return impl_ ? impl_->pool.certs().size() : 0; }

}  // namespace velmo
