// Inclusion proofs and day inputs read from untrusted files: decoding and
// checking must never crash, whatever the file holds.
#include <cstddef>
#include <cstdint>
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
  ledger::Inputs inputs;
  if (ledger::DecodeInputs(*doc, inputs)) (void)inputs.Check();
  return 0;
}
