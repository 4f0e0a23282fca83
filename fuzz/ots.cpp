// Fuzzes the timestamp file reader and the walks over what it returns.
// Seed it with the sample proofs:
//   fuzz_ots -max_total_time=60 corpus/ fuzz/corpus/ots
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ots/ots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::Result<ots::File> f = ots::Parse(bytes);
  if (!f) {
    // Every refusal of a file must be a malformed-proof error.
    if (!f.error().Is(ots::kMalformedProof)) std::abort();
    return 0;
  }
  if (f->Digest.size() != 32 || f->Root.Msg != f->Digest) std::abort();
  auto [height, found] = f->BitcoinHeight();
  bool any = false;
  std::int64_t least = 0;
  for (const ots::Attestation& a : f->Attestations()) {
    if (a.Kind != ots::Kind::kBitcoin) continue;
    if (a.Height < 1 || a.Height > ots::kMaxBitcoinHeight) std::abort();
    if (!any || a.Height < least) least = a.Height;
    any = true;
  }
  if (found != any || height != least) std::abort();
  return 0;
}
