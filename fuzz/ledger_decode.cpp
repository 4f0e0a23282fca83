// Inclusion proofs and day inputs read from untrusted files: decoding and
// checking must never crash, whatever the file holds, and a day read for the
// check alone gives the same answer as one read whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ledger/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Parse(text);
  if (!doc) return 0;
  ledger::Proof proof;
  if (ledger::DecodeProof(*doc, proof)) {
    (void)proof.Check(proof.Leaf.ApprovalNumber);
    (void)proof.CheckSubject(proof.Leaf.Subject);
  }
  const auto outcome = [](const platform::Status& decoded, ledger::Inputs& in) -> std::string {
    if (!decoded) return "decode: " + decoded.error().message();
    const platform::Status checked = in.Check();
    return checked ? "ok" : checked.error().message();
  };
  ledger::Inputs whole, summarized;
  const platform::Status a = ledger::DecodeInputs(*doc, whole);
  const platform::Status b = ledger::DecodeInputsForCheck(*doc, summarized);
  if (outcome(a, whole) != outcome(b, summarized)) __builtin_trap();
  return 0;
}
