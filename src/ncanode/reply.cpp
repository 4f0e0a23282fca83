/*
 * Turns the JSON text of a verification report into the client's Result in two passes. The Decode
 * functions first fill structs that mirror the wire, each one handing its nested records to the
 * decoder of the next level; ParseReply then flattens that tree into one Signer per reported
 * signer. An error at any depth ends the parse, so a caller gets either a whole Result or a
 * message.
 */
#include "ncanode/reply.h"

namespace ncanode {

using platform::Status;

namespace {

// Nested records are named by their own type in decoding messages, with the
// member path from the reply's root.
json::Where As(std::string_view type, const json::Where& where) { return where.WithType(type); }

// Changes A to Z alone, so the result does not depend on the locale: "7F0C" becomes "7f0c", while
// digits and bytes above 0x7F stay as they are.
std::string LowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Status DecodeIssuer(const json::Value& v, const json::Where& where, IssuerReply& out) {
  return json::ReadObject(v, As("ncanode.issuerReply", where), json::Mode::kLenient,
                          {json::Str("commonName", out.CommonName)});
}

Status DecodeCertificate(const json::Value& v, const json::Where& where, CertificateReply& out) {
  return json::ReadObject(
      v, As("ncanode.certificateReply", where), json::Mode::kLenient,
      {json::Str("serialNumber", out.SerialNumber), json::Object<IssuerReply>("issuer", out.Issuer, DecodeIssuer)});
}

Status DecodeTsp(const json::Value& v, const json::Where& where, TspReply& out) {
  return json::ReadObject(v, As("ncanode.tspReply", where), json::Mode::kLenient, {json::Str("genTime", out.GenTime)});
}

Status DecodeSigner(const json::Value& v, const json::Where& where, SignerReply& out) {
  return json::ReadObject(
      v, As("ncanode.signerReply", where), json::Mode::kLenient,
      {json::List<CertificateReply>("certificates", out.Certificates, "ncanode.certificateReply", DecodeCertificate),
       json::Optional<TspReply>("tsp", out.Tsp, DecodeTsp), json::Str("adesLevel", out.AdesLevel),
       json::Str("status", out.Status), json::Str("subIndication", out.SubIndication),
       json::Str("message", out.Message)});
}

Status DecodeVerifyReply(const json::Value& v, const json::Where& where, VerifyReply& out) {
  return json::ReadObject(v, As("ncanode.verifyReply", where), json::Mode::kLenient,
                          {json::Bool("valid", out.Valid),
                           json::List<SignerReply>("signers", out.Signers, "ncanode.signerReply", DecodeSigner)});
}

// Drops the parser's error text, since a caller needs only the time or its absence.
std::optional<platform::Instant> parseTime(std::string_view text) {
  auto t = platform::ParseRFC3339(text);
  if (!t) return std::nullopt;
  return *t;
}

platform::Result<Result> ParseReply(std::string_view body) {
  VV_ASSIGN_OR_RETURN(const json::Document doc, json::Parse(body, json::Trailing::kWhiteSpaceOnly));
  VerifyReply reply;
  VV_RETURN_IF_ERROR(DecodeVerifyReply(doc, json::Where{"ncanode.verifyReply", ""}, reply));
  Result r;
  r.Valid = reply.Valid;
  r.Signers.reserve(reply.Signers.size());
  for (const SignerReply& s : reply.Signers) {
    Signer out;
    out.Status = s.Status;
    out.SubIndication = s.SubIndication;
    out.Message = s.Message;
    out.Level = s.AdesLevel;
    // Calling front() on an empty vector is undefined, hence the guard; a signer without
    // certificates keeps an empty Serial and IssuerCN.
    if (!s.Certificates.empty()) {
      out.Serial = LowerASCII(s.Certificates.front().SerialNumber);
      out.IssuerCN = s.Certificates.front().Issuer.CommonName;
    }
    // A missing tsp record and a genTime that does not parse both leave TimestampTime empty;
    // neither one makes the reply an error.
    if (s.Tsp) out.TimestampTime = parseTime(s.Tsp->GenTime);
    r.Signers.push_back(std::move(out));
  }
  return r;
}

}  // namespace ncanode
