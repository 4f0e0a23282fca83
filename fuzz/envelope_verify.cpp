// Arbitrary envelope octets through the approval check and the status
// document check: never a crash, never OK without a valid signature.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envelope/approval.h"
#include "envelope/status.h"
#include "tz/tz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = tz::Load().has_value();
  if (!loaded) __builtin_trap();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // No roots: nothing may pass the chain check.
  const pki::Pool roots;
  const platform::Instant at{1741600000, 0};

  envelope::BytesStream media("media");
  const envelope::Verdict v =
      envelope::VerifyWith(bytes, media, roots, at, [](std::string_view) -> platform::Status { return {}; });
  if (v.code != envelope::kBadSignature || v.manifest || !v.failure) __builtin_trap();

  // The list and anchor readers take the same path up to the content, then
  // the readers that status_list and anchor fuzz directly.
  if (envelope::VerifyStatusDocument(bytes, roots, at)) __builtin_trap();
  return 0;
}
