// The root certificates every signed artefact must chain to, loaded once and
// shared read-only by any number of threads.
//
//   velmo::Roots roots = velmo::Roots::FromFile("root.pem");
//   if (!roots.ok()) std::cerr << roots.error() << "\n";   // "no root certificate in root.pem"
//   // ... hand `roots` (or copies of it: they share the certificates) to every check.
//
// A Roots that did not load is still a value: every check given it returns
// the input failure (status 64) with its message, as the command line does.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "velmo/export.h"

namespace velmo {

class VELMO_API Roots {
 public:
  // The PEM certificates of the file; the error "no root certificate in
  // PATH" when it cannot be read, is not PEM, or holds no certificate.
  static Roots FromFile(const std::string& path);

  // The same for PEM text held in memory; `name` stands for the file in the
  // error ("no root certificate in NAME").
  static Roots FromPem(std::string_view pem, const std::string& name = "the roots");

  // True when at least one certificate was loaded.
  bool ok() const;

  // Why the roots did not load ("" when they did).
  const std::string& error() const;

  // The number of certificates.
  std::size_t size() const;

  struct Impl;
  // The library's own view of the certificates (null when none loaded).
  const Impl* impl() const { return impl_.get(); }

 private:
  Roots(std::shared_ptr<const Impl> impl, std::string error);

  std::shared_ptr<const Impl> impl_;
  std::string error_;
};

}  // namespace velmo
