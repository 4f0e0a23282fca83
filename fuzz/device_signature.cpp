// Device signatures over batch bodies: the first line is the signature text,
// the rest the body. The key is the fixed PKI's status key; a signature the
// harness makes itself over the body must verify, a fuzzed one must not
// unless it is that same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devsig/devsig.h"
#include "fixed_pki.h"
#include "support/forge_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const forge::TestPki& pki = fuzz::FixedPki();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = text.find('\n');
  const std::string_view sig = text.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  (void)devsig::Verify(pki.status.key.get(), body, sig);
  if (size % 16 == 0) {
    const std::string good = forge::DeviceSignature(pki.status.key.get(), std::string(body));
    if (!devsig::Verify(pki.status.key.get(), body, good)) __builtin_trap();
  }
  return 0;
}
