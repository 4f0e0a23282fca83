// The evidence manifest: the signed document at the heart of an evidence pack.
//
// "manifest.json" lists the billing lines of a pack and everything behind
// them: play batches, device credentials, daily stats seals, unit models,
// exclusions and a table of member digests. `Parse` reads it in two passes:
// first the format and counting rule alone (so an unknown format is told
// apart from a malformed document), then the whole document strictly.
//
//   platform::Result<evidence::Manifest> m = evidence::Parse(bytes);
//   if (!m && m.error().Is(evidence::kUnknownFormatTag)) { ... UNKNOWN_FORMAT ... }
//
// Every member is optional in the JSON: an absent member leaves its field
// empty, zero or false. Integers are signed 64-bit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/json.h"
#include "platform/error.h"

namespace evidence {

inline constexpr std::string_view kFormat = "velmo.evidence/1";
inline constexpr std::string_view kCountRule = "velmo.count/1";

// The tag of `ErrUnknownFormat`, for `platform::Error::Is`.
inline constexpr std::string_view kUnknownFormatTag = "evidence.ErrUnknownFormat";

// The base error that `Parse` wraps when the format or the counting rule is
// not the one this reader knows. Its message is "unknown evidence format".
platform::Error ErrUnknownFormat();

struct Subject {
  std::string Kind;
  std::string Key;
  std::vector<std::int64_t> Accruals;
  std::string Structure;
  std::string From;
  std::string To;
  std::string Until;
};

struct Structure {
  std::string Code;
  std::string Format;
};

struct Model {
  std::string Code;
  std::int64_t DefaultM = 0;
  // Thousandths of a unit per play by format; keys are free and exact.
  std::map<std::string, std::int64_t> ValuesM;

  // The value for the format when "values_milli" has its key (even when the
  // value is 0), else `DefaultM`.
  std::int64_t Milli(std::string_view format) const;
};

struct Evidence {
  std::string Approval;
  std::string Tier;
  std::int64_t Plays = 0;
  std::int64_t UnitsM = 0;
  std::string FirstHour;
  std::string LastHour;
};

struct Line {
  std::int64_t AccrualID = 0;
  std::string Kind;
  std::string SourceRef;
  std::string Structure;
  std::string CreatedAt;
  std::string PeriodStart;
  std::string PeriodEnd;
  std::int64_t QuantityM = 0;
  std::int64_t TariffTiyn = 0;
  std::int64_t AmountTiyn = 0;
  std::int64_t VATTiyn = 0;
  std::string Model;
  std::vector<evidence::Evidence> Evidence;
  bool TrueUp = false;
  std::string Partial;
};

struct Exclusion {
  std::string Structure;
  std::string Approval;
  std::string From;
  std::string To;
  std::string CreatedAt;
  std::string Reason;
};

struct Contribution {
  std::string Hour;
  std::string Approval;
  std::int64_t Plays = 0;
};

struct Batch {
  std::int64_t ID = 0;
  std::string Device;
  std::int64_t Seq = 0;
  std::string SHA256;
  std::string ReceivedAt;
  std::string Day;
  std::string Schema;
  std::string Tier;
  std::string Structure;
  std::int64_t MarkBefore = 0;
  std::string CredRef;
  std::string Signature;
  std::string File;
  std::vector<Contribution> Contrib;
  bool Partial = false;
};

struct Seal {
  std::string Day;
  std::string Root;
  std::int64_t BatchCount = 0;
  std::string BodySHA256;
  std::string File;
  std::string Proofs;
  std::string Ledger;
};

struct Key {
  std::string Ref;
  std::string Kind;
  std::string Device;
  std::string File;
};

struct Approval {
  std::string Number;
  std::string File;
  std::string LedgerDay;
  std::string EnvelopeSHA;
};

struct File {
  std::string Path;
  std::string SHA256;
  std::int64_t Bytes = 0;
};

struct Manifest {
  std::string Format;
  std::string CountRule;
  std::string Env;
  evidence::Subject Subject;
  std::vector<std::string> BillableTiers;
  std::vector<evidence::Structure> Structures;
  std::vector<Model> Models;
  std::vector<Line> Lines;
  std::vector<Exclusion> Exclusions;
  std::vector<Batch> Batches;
  std::string BatchesRoot;
  std::vector<evidence::Seal> Seals;
  std::vector<Key> Keys;
  std::vector<evidence::Approval> Approvals;
  std::vector<evidence::File> Files;
};

// Reads a whole "manifest.json". Errors: "manifest: <decoder message>" for a
// document that does not decode (trailing content, wrong types, and in the
// second pass any member no record knows); "unknown evidence format: format
// %q, this reader knows velmo.evidence/1" and "unknown evidence format:
// counting rule %q, this reader knows velmo.count/1", both wrapping
// `ErrUnknownFormat`. The format is judged before the strict decode.
platform::Result<Manifest> Parse(std::string_view bytes);

// Record decoders, one per record, for reuse by readers of the same shapes.
platform::Status DecodeManifest(const json::Value& v, const json::Where& where, Manifest& out);
platform::Status DecodeLine(const json::Value& v, const json::Where& where, Line& out);
platform::Status DecodeBatch(const json::Value& v, const json::Where& where, Batch& out);
platform::Status DecodeSeal(const json::Value& v, const json::Where& where, Seal& out);
platform::Status DecodeModel(const json::Value& v, const json::Where& where, Model& out);

}  // namespace evidence
