// Any bytes through both reading modes and the record decoder: no crash, no
// unbounded memory, and the two modes agree on documents that end cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/json.h"
#include "platform/json_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = json::Parse(text, json::Trailing::kWhiteSpaceOnly);
  std::size_t used = 0;
  auto first = json::Parse(text, json::Trailing::kIgnored, &used);
  if (whole && !first) __builtin_trap();
  if (first && used > size) __builtin_trap();
  if (whole) {
    std::string name;
    std::int64_t count = 0;
    (void)json::ReadObject(*whole, {"fuzz.Record", ""}, json::Mode::kStrict,
                           {json::Str("name", name), json::Int("count", count)});
  }
  return 0;
}
