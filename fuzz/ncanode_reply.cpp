// The NCANode reply reader on arbitrary bytes: it must return a report or an
// error, never crash, and every signer it hands on must keep its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ncanode/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = ncanode::ParseReply(bytes);
  if (r) {
    for (const ncanode::Signer& s : r->Signers) {
      for (char c : s.Serial)
        if (c >= 'A' && c <= 'Z') std::abort();  // the serial is handed on in lower case
      if (s.TimestampTime && (s.TimestampTime->nanos < 0 || s.TimestampTime->nanos > 999999999)) std::abort();
    }
  } else if (r.error().message().empty()) {
    std::abort();
  }
  (void)ncanode::parseTime(bytes);
  return 0;
}
