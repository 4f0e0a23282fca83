// Fuzzes the evidence manifest reader: any bytes give a manifest or an error,
// an unknown format is always told by its base error, and the line checks
// run on whatever decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "evidence/lines.h"
#include "evidence/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::Result<evidence::Manifest> m = evidence::Parse(bytes);
  if (!m) {
    const bool unknown = m.error().Is(evidence::kUnknownFormatTag);
    if (unknown != m.error().message().starts_with("unknown evidence format: ")) std::abort();
    if (!unknown && !m.error().message().starts_with("manifest: ")) std::abort();
    return 0;
  }
  evidence::Result r;
  (void)evidence::checkLines(*m, r);
  (void)evidence::Summary(r);
  return 0;
}
