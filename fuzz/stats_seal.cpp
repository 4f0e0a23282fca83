// Fuzzed signed content of a daily stats seal, fed straight to the strict
// seal body reader behind the signature: whatever it accepts holds a real
// day, counts that are not negative and digests in lowercase hex.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/time.h"
#include "pop/seal.h"
#include "pop/vocabulary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::Result<pop::SealBody> body =
      pop::ParseSealBody(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body) {
    if (!body.error().message().starts_with("stats seal body: ")) __builtin_trap();
    return 0;
  }
  if (!platform::ParseDay(body->Day) || body->BatchCount < 0 || body->RecordCount < 0 ||
      !pop::IsDigestHex(body->Root) || !pop::IsDigestHex(body->PrevSealSHA256))
    __builtin_trap();
  return 0;
}
