// Hex and base64 in both alphabets: decoding never crashes, and whatever
// decodes encodes back to text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto b = platform::HexDecode(text); b && platform::HexDecode(platform::HexEncode(*b)) != b) __builtin_trap();
  if (auto b = platform::Base64StdDecode(text); b && platform::Base64StdDecode(platform::Base64StdEncode(*b)) != b)
    __builtin_trap();
  if (auto b = platform::Base64UrlDecode(text); b && platform::Base64UrlDecode(platform::Base64UrlEncode(*b)) != b)
    __builtin_trap();
  std::size_t bad = 0;
  if (auto b = platform::Base64StdDecodeAt(text, &bad); !b && bad > size) __builtin_trap();
  if (platform::HexEncode(text).size() != 2 * size) __builtin_trap();
  return 0;
}
