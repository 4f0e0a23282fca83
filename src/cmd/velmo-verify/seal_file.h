// The seal file as the service publishes it: the readable body of a daily
// stats seal, the signed seal document in base64, and where the seal stands
// in the transparency ledger.
//
//   {"day": "2025-03-09", "body": {...}, "signature": "MIIG...",
//    "ledger": {"day": "2025-03-10", "status": "anchored", "digest": "ab...", "proof": {...}}}
//
// Read leniently (names matched without regard to letter case, unknown
// members ignored, the later of two equal members wins). "body" is kept as
// the place of its value in the file, so that the command canonicalizes
// exactly the text that was written.
//
//   sealFile f;
//   VV_RETURN_IF_ERROR(cli::DecodeSealFile(doc, json::Where{"main.sealFile"}, f));
//   std::string_view body = f.BodyText(fileBytes);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ledger/proof.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/json_decode.h"

namespace cli {

// Where the seal stands in the ledger; the proof is absent while the ledger
// day that holds the seal has no digest yet.
struct ledgerFile {
  std::string Day;                     // "day": the ledger day holding the seal
  std::string Status;                  // "status": printed, never judged
  std::string Digest;                  // "digest": that day's digest
  std::optional<ledger::Proof> Proof;  // "proof": absent or null while pending
};

struct sealFile {
  std::string Day;                     // "day": must equal the signed body's day
  std::optional<json::Span> Body;      // "body": where the raw value stands in the file
  std::string Signature;               // "signature": the signed seal, decoded from standard base64
  std::optional<ledgerFile> Ledger;    // "ledger": absent or null while pending

  // The body's text exactly as written in `file` (the bytes the document was
  // parsed from); empty when the file has no body.
  std::string_view BodyText(std::string_view file) const;
};

platform::Status DecodeLedgerFile(const json::Value& v, const json::Where& where, ledgerFile& out);
platform::Status DecodeSealFile(const json::Value& v, const json::Where& where, sealFile& out);

}  // namespace cli
