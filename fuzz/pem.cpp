// Any text as a roots file: PEM blocks are found or skipped, certificate
// blocks decoded, without a crash and without reading past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/openssl.h"
#include "platform/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const platform::PemBlock& block : platform::PemBlocks(text)) {
    if (block.bytes.size() > size) __builtin_trap();
    if (block.type == "CERTIFICATE") (void)platform::ParseCertificateDer(block.bytes);
  }
  platform::ClearOpenSSLErrors();
  return 0;
}
