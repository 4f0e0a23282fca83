// The validation report of an NCANode service, as the client reads it.
//
// A reply to "/cms/verify" with status 200 is one JSON object read leniently
// (member names in any letter case, unknown members ignored, the later of two
// equal members wins, a value of the wrong JSON type is an error):
//
//   {"valid": true, "signers": [{"status": "VALID", "subIndication": "",
//     "message": "", "adesLevel": "BASELINE_T",
//     "certificates": [{"serialNumber": "0A1B", "issuer": {"commonName": "NCA"}}],
//     "tsp": {"genTime": "2025-03-01T06:00:00Z"}}]}
//
//   platform::Result<ncanode::Result> r = ncanode::ParseReply(body);
//   // r->Signers[0].Serial == "0a1b"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/json.h"
#include "platform/error.h"
#include "platform/time.h"

namespace ncanode {

// One signer of the service's report, as the client hands it on.
struct Signer {
  std::string Status;                              // "VALID" when the signature is valid
  std::string SubIndication;                       // the reason when it is not
  std::string Message;                             // the service's explanation
  std::string Level;                               // AdES level reached
  std::string Serial;                              // serial number of the first certificate, lower case; "" without one
  std::string IssuerCN;                            // issuer common name of the first certificate; "" without one
  std::optional<platform::Instant> TimestampTime;  // the signature timestamp's time, when it parses

  bool operator==(const Signer&) const = default;
};

// The service's verdict and its signers, in reply order.
struct Result {
  bool Valid = false;
  std::vector<Signer> Signers;
};

// The reply's members as they stand on the wire.
struct IssuerReply {
  std::string CommonName;
};
struct CertificateReply {
  std::string SerialNumber;
  IssuerReply Issuer;
};
struct TspReply {
  std::string GenTime;
};
struct SignerReply {
  std::vector<CertificateReply> Certificates;
  std::optional<TspReply> Tsp;
  std::string AdesLevel;
  std::string Status;
  std::string SubIndication;
  std::string Message;
};
struct VerifyReply {
  bool Valid = false;
  std::vector<SignerReply> Signers;
};

platform::Status DecodeIssuer(const json::Value& v, const json::Where& where, IssuerReply& out);
platform::Status DecodeCertificate(const json::Value& v, const json::Where& where, CertificateReply& out);
platform::Status DecodeTsp(const json::Value& v, const json::Where& where, TspReply& out);
platform::Status DecodeSigner(const json::Value& v, const json::Where& where, SignerReply& out);
platform::Status DecodeVerifyReply(const json::Value& v, const json::Where& where, VerifyReply& out);

// Reads a whole 200 reply (one JSON value, white space around it) into a
// `Result`. Errors are the JSON decoder's messages.
platform::Result<Result> ParseReply(std::string_view body);

// An RFC 3339 instant with optional fractional seconds (digits past the
// ninth dropped) and a zone Z, +hh:mm or -hh:mm; nullopt when it does not parse.
std::optional<platform::Instant> parseTime(std::string_view text);

}  // namespace ncanode
