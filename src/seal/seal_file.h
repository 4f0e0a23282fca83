// The seal file as the service publishes it: the readable body of a daily
// stats seal, the signed seal document in base64, and where the seal stands
// in the transparency ledger.
//
//   {"day": "2025-03-09", "body": {...}, "signature": "MIIG...",
//    "ledger": {"day": "2025-03-10", "status": "anchored", "digest": "ab...", "proof": {...}}}
//
// Read leniently (names matched without regard to letter case, unknown
// members ignored, the later of two equal members wins). "body" is kept as
// the place of its value in the file, so that the body can be canonicalized
// from exactly the text that was written.
//
//   seal::SealFile f;
//   VV_RETURN_IF_ERROR(seal::DecodeSealFile(doc, json::Where{"main.sealFile"}, f));
//   std::string_view body = f.BodyText(fileBytes);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/json.h"
#include "platform/error.h"
#include "seal/ledger_record.h"

namespace seal {

struct SealFile {
  std::string Day;                     // "day": must equal the signed body's day
  std::optional<json::Span> Body;      // "body": where the raw value stands in the file
  std::string Signature;               // "signature": the signed seal, decoded from standard base64
  std::optional<LedgerRecord> Ledger;  // "ledger": absent or null while pending

  // The body's text exactly as written in `file` (the bytes the document was
  // parsed from); empty when the file has no body.
  std::string_view BodyText(std::string_view file) const;
};

// The "ledger" member is named "main.ledgerFile" in the decoder's messages.
platform::Status DecodeSealFile(const json::Value& v, const json::Where& where, SealFile& out);

}  // namespace seal
