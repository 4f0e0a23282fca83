#include "seal/seal_file.h"

namespace seal {

using platform::Status;

namespace {

constexpr std::string_view kLedgerType = "main.ledgerFile";

Status readLedger(const json::Value& v, const json::Where& where, LedgerRecord& out) {
  // A value of the wrong type is reported against the member that holds it.
  if (!v.isNull() && v.kind != json::Kind::kObject)
    return std::unexpected(json::TypeError(json::KindName(v.kind), where, kLedgerType));
  return DecodeLedgerRecord(v, where.WithType(kLedgerType), out);
}

}  // namespace

std::string_view SealFile::BodyText(std::string_view file) const {
  if (!Body || Body->begin > Body->end || Body->end > file.size()) return {};
  return file.substr(Body->begin, Body->end - Body->begin);
}

Status DecodeSealFile(const json::Value& v, const json::Where& where, SealFile& out) {
  return json::ReadObject(
      v, where, json::Mode::kLenient,
      {json::Str("day", out.Day), json::Raw("body", out.Body), json::Bytes("signature", out.Signature),
       json::Optional<LedgerRecord>("ledger", out.Ledger, readLedger)});
}

}  // namespace seal
