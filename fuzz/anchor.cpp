// Fuzzed content of an audit anchor, signed under the test PKI, through the
// anchor reader (strict decoding, the version and day checks).
#include <cstddef>
#include <cstdint>
#include <string>

#include "envelope/status.h"
#include "fixed_pki.h"
#include "support/forge_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const forge::TestPki& pki = fuzz::FixedPki();
  static const pki::Pool roots = forge::PoolOf({pki.root});
  const std::string doc = forge::StatusDocument(std::string(reinterpret_cast<const char*>(data), size), pki.status);
  if (auto a = envelope::VerifyAnchor(doc, roots, platform::Instant{1741600000, 0}); a && a->V != 1) __builtin_trap();
  return 0;
}
