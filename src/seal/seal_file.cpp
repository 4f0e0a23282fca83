#include "seal/seal_file.h"

#include <fmt/core.h>

#include "jcs/jcs.h"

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

platform::Result<StatsSeal> VerifySealFile(const SealFile& f, std::string_view file, const pki::Pool& roots,
                                           const platform::Instant& at) {
  VV_ASSIGN_OR_RETURN(StatsSeal sealed, VerifyStatsSeal(f.Signature, roots, at));
  // The body is canonicalized from the bytes exactly as written, not from a
  // re-encoding of them.
  auto canonical = jcs::Canonicalize(f.BodyText(file));
  if (!canonical || *canonical != sealed.Content)
    return platform::Fail("the body in the file is not the body that was signed");
  if (f.Day != sealed.Body.Day)
    return platform::Failf("the file is for {}, the signed seal is for {}", f.Day, sealed.Body.Day);
  return sealed;
}

}  // namespace seal
