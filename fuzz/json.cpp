// Any bytes through both reading modes and the record decoder: no crash, no
// unbounded memory, and the two modes agree on documents that end cleanly.
// Every value of a read document is visited and its text resolved.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = json::Parse(text, json::Trailing::kWhiteSpaceOnly);
  std::size_t used = 0;
  auto first = json::Parse(text, json::Trailing::kIgnored, &used);
  if (whole && !first) __builtin_trap();
  if (first && used > size) __builtin_trap();
  if (whole) {
    // Depth first without recursion: the handles still to visit.
    std::vector<json::Value> pending{whole->root()};
    std::string text_of;
    while (!pending.empty()) {
      const json::Value v = pending.back();
      pending.pop_back();
      if (v.end() > size || v.begin() >= v.end()) __builtin_trap();
      for (const json::Value& item : v.items()) pending.push_back(item);
      for (const json::Member& m : v.members()) pending.push_back(m.value);
      v.text(text_of);
    }
    std::string name;
    std::int64_t count = 0;
    (void)json::ReadObject(*whole, {"fuzz.Record", ""}, json::Mode::kStrict,
                           {json::Str("name", name), json::Int("count", count)});
  }
  return 0;
}
