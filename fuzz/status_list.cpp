// Fuzzed content of a revocation list, signed under the test PKI, through
// the status list reader: the list decoder is reached past the signature.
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
  const envelope::StatusResult r = envelope::VerifyStatus(doc, roots, platform::Instant{1741600000, 0});
  if (!r.list && !r.error) __builtin_trap();
  return 0;
}
