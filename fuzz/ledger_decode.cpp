// Inclusion proofs and day inputs read from untrusted files: decoding and
// checking must never crash, whatever the file holds, and a day read for the
// check alone gives the same answer as one read whole. The one-pass reader
// of plain days, fed in small buffers and reads, gives nothing or that same
// answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/decode.h"
#include "ledger/plain_day.h"

namespace {

std::string outcome(const platform::Status& decoded, ledger::Inputs& in) {
  if (!decoded) return "decode: " + decoded.error().message();
  const platform::Status checked = in.Check();
  return checked ? "ok" : checked.error().message();
}

// The plain reader's answer on `text`, read a few bytes at a time into
// small buffers so that runs cross them; nothing when it stands aside.
std::optional<std::string> plainDay(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t readSize = 1 + text.size() % 61;
  const ledger::ByteSource source = [&](char* into, std::size_t size) -> std::ptrdiff_t {
    const std::size_t n = std::min({size, readSize, text.size() - pos});
    std::copy_n(text.data() + pos, n, into);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  ledger::Inputs in;
  const std::optional<platform::Status> read = ledger::ReadPlainDay(source, in, nullptr, 512);
  if (!read) return std::nullopt;
  return outcome(*read, in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> plain = plainDay(text);
  auto doc = json::Parse(text);
  if (!doc) {
    if (plain) __builtin_trap();
    return 0;
  }
  ledger::Proof proof;
  if (ledger::DecodeProof(*doc, proof)) {
    (void)proof.Check(proof.Leaf.ApprovalNumber);
    (void)proof.CheckSubject(proof.Leaf.Subject);
  }
  ledger::Inputs whole, summarized;
  const platform::Status a = ledger::DecodeInputs(*doc, whole);
  const platform::Status b = ledger::DecodeInputsForCheck(*doc, summarized);
  if (outcome(a, whole) != outcome(b, summarized)) __builtin_trap();
  if (plain && *plain != outcome(b, summarized)) __builtin_trap();
  return 0;
}
