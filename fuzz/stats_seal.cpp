// Fuzzed body of a daily stats seal, signed under the test PKI, through the
// seal reader: the strict seal body reader is reached past the signature, and
// what it accepts is the content that was signed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fixed_pki.h"
#include "seal/stats_seal.h"
#include "support/forge_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const forge::TestPki& pki = fuzz::FixedPki();
  static const pki::Pool roots = forge::PoolOf({pki.root});
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string doc = forge::StatusDocument(body, pki.status);
  if (auto seal = seal::VerifyStatsSeal(doc, roots, platform::Instant{1715299200, 0}); seal && seal->Content != body)
    __builtin_trap();
  return 0;
}
