// Canonicalize must never crash, and what it accepts must be a fixed point:
// canonical bytes canonicalize to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jcs/jcs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto once = jcs::Canonicalize(text);
  if (!once) return 0;
  auto twice = jcs::Canonicalize(*once);
  if (!twice || *twice != *once) std::abort();
  return 0;
}
