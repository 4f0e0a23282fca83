// Play batch bodies through ParseBatch and Count: no crash, no hang, and the
// counters account for every event. The one-pass reader of plain bodies
// gives nothing or exactly what the full reader gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pop/batch.h"
#include "pop/count.h"
#include "pop/plain_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // 2024-06-10T12:00:00Z, the mark and strictness taken from the input.
  const pop::CountContext ctx{platform::Instant{1718020800, 0}, static_cast<std::int64_t>(size % 7), size % 2 == 0};
  if (const std::optional<pop::CountResult> onePass = pop::CountPlainBody(body, ctx)) {
    const platform::Result<pop::CountResult> full = pop::CountBodyInFull(body, ctx);
    if (!full || *full != *onePass) __builtin_trap();
  }
  platform::Result<pop::Batch> batch = pop::ParseBatch(body);
  if (!batch) return 0;
  const pop::CountResult r = pop::Count(*batch, ctx);
  if (r.Accepted + r.AtOrBelowMark + r.Ignored != static_cast<std::int64_t>(batch->Events.size())) __builtin_trap();
  std::int64_t plays = 0;
  for (const auto& [key, n] : r.Totals) {
    if (n <= 0 || key.Hour.nanos != 0 || key.Hour.seconds % 3600 != 0) __builtin_trap();
    plays += n;
  }
  if (plays > r.Accepted) __builtin_trap();
  return 0;
}
