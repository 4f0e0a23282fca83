// Fuzzed signed content of an audit anchor, fed straight to the anchor
// reader behind the signature (strict decoding, the version and day checks).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envelope/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto a = envelope::ReadAnchor(std::string_view(reinterpret_cast<const char*>(data), size));
  if (a && (a->V != 1 || a->Day.empty())) __builtin_trap();
  return 0;
}
