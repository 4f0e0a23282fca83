// Seal files read from untrusted input: decoding the record, cutting the body
// out of the file bytes and canonicalizing it must never crash, whatever the
// file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jcs/jcs.h"
#include "platform/encoding.h"
#include "seal/seal_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Parse(text);
  if (!doc) return 0;
  seal::SealFile f;
  if (!seal::DecodeSealFile(*doc, json::Where{"main.sealFile"}, f)) return 0;
  (void)jcs::Canonicalize(f.BodyText(text));
  (void)platform::Base64StdDecode(f.Signature);
  if (f.Ledger && f.Ledger->Proof) (void)f.Ledger->Proof->CheckSubject("stats:" + f.Day);
  return 0;
}
