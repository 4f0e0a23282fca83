// Fuzzed signed content of a revocation list, fed straight to the list
// reader behind the signature: the list decoder and the expiry check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envelope/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const envelope::StatusResult r = envelope::ReadStatusList(std::string_view(reinterpret_cast<const char*>(data), size),
                                                            platform::Instant{1741600000, 0});
  if (!r.list && !r.error) __builtin_trap();
  return 0;
}
