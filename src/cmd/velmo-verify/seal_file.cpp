/*
 * Turns a parsed seal document into a sealFile and cuts the body's text back out of the file's
 * bytes. DecodeSealFile passes the ledger member to DecodeLedgerFile, which passes the proof to
 * readProof, so each level reports its failure as a Status. The body is kept as offsets, which
 * BodyText applies to the bytes it is handed.
 */
#include "cmd/velmo-verify/seal_file.h"

#include "ledger/decode.h"

namespace cli {

using platform::Status;

namespace {

Status readProof(const json::Value& v, const json::Where& where, ledger::Proof& out) {
  return ledger::DecodeProof(v, where, out);
}

}  // namespace

std::string_view sealFile::BodyText(std::string_view file) const {
  // These tests keep the length from wrapping below zero and substr from throwing on a start past
  // the end: begin 10 and end 14 in a 12-byte file give an empty view.
  if (!Body || Body->begin > Body->end || Body->end > file.size()) return {};
  return file.substr(Body->begin, Body->end - Body->begin);
}

Status DecodeLedgerFile(const json::Value& v, const json::Where& where, ledgerFile& out) {
  // A value of the wrong type is reported against the member that holds it.
  if (!v.is_null() && v.kind != json::Kind::kObject)
    return std::unexpected(json::TypeError(json::KindName(v.kind), where, "main.ledgerFile"));
  const json::Where w = where.WithType("main.ledgerFile");
  return json::ReadObject(v, w, json::Mode::kLenient,
                          {json::Str("day", out.Day), json::Str("status", out.Status),
                           json::Str("digest", out.Digest),
                           json::Optional<ledger::Proof>("proof", out.Proof, readProof)});
}

Status DecodeSealFile(const json::Value& v, const json::Where& where, sealFile& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {json::Str("day", out.Day), json::Raw("body", out.Body),
                           json::Bytes("signature", out.Signature),
                           json::Optional<ledgerFile>("ledger", out.Ledger, DecodeLedgerFile)});
}

}  // namespace cli
