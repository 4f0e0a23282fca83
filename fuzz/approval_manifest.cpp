// Fuzzed signed content of an approval envelope, fed straight to the
// manifest reader and the validity-day readers behind the signature (the
// signature path has its own targets, envelope_container and
// envelope_verify).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envelope/approval.h"
#include "tz/tz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = tz::Load().has_value();
  if (!loaded) __builtin_trap();
  const platform::Result<envelope::Manifest> m =
      envelope::ReadManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) {
    if (!m.error().message().starts_with("manifest: ")) __builtin_trap();
    return 0;
  }
  const auto from = m->ValidFromInstant();
  const auto until = m->ValidUntilInstant();
  // The last second of a day comes after the first second of that day.
  if (from && until && m->ValidFrom == m->ValidUntil && !(*from < *until)) __builtin_trap();
  return 0;
}
