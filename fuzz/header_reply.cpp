// The block explorer's two replies for one attestation, as the ledger
// command checks them: a line "HEIGHT MESSAGE-HEX", then the id reply, then
// the header reply, split at the first two "\n@\n".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ots/block_header.h"
#include "platform/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t first = text.find("\n@\n");
  if (first == std::string_view::npos) return 0;
  const std::size_t second = text.find("\n@\n", first + 3);
  if (second == std::string_view::npos) return 0;
  const std::string_view claim = text.substr(0, first);
  ots::BitcoinAttestation a;
  const std::size_t space = claim.find(' ');
  for (char c : claim.substr(0, space)) a.height = a.height * 10 % 100000000 + (c & 15);
  if (space != std::string_view::npos) a.msg = platform::HexDecode(claim.substr(space + 1)).value_or("");
  const platform::Status s = ots::CheckReplies(a, text.substr(first + 3, second - first - 3), text.substr(second + 3));
  if (s && a.msg.size() != 32) __builtin_trap();
  return 0;
}
