// Any text as a roots file: PEM blocks are found or skipped, certificate
// blocks decoded, without a crash and without reading past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/openssl.h"
#include "crypto/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const crypto::PemBlock& block : crypto::PemBlocks(text)) {
    if (block.bytes.size() > size) __builtin_trap();
    if (block.type == "CERTIFICATE") (void)crypto::ParseCertificateDer(block.bytes);
  }
  crypto::ClearOpenSSLErrors();
  return 0;
}
