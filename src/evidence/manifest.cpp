/*
 * Turns manifest bytes into a filled Manifest, or into an error that tells an unknown format from
 * a document that does not decode. Parse reads the JSON text once and walks the resulting document
 * twice: leniently for the format and counting rule, then strictly through DecodeManifest. Each
 * record decoder binds JSON keys to the fields of its output record, and DecodeManifest nests the
 * other decoders through the list helpers. A Where is handed down from the root with the values,
 * so a message deep in the tree can name both the record type and the path. The decoders keep no
 * state between calls.
 */
#include "evidence/manifest.h"

#include <fmt/core.h>

#include <iterator>

#include "json/runs.h"
#include "platform/quote.h"

namespace evidence {

using json::Field;
using json::Mode;
using json::Value;
using json::Where;
using platform::Status;

// Parse starts its own text with this message and wraps the error itself, so a caller can test for
// the tag instead of comparing texts.
platform::Error ErrUnknownFormat() { return platform::Error::Base(kUnknownFormatTag, "unknown evidence format"); }

// With DefaultM 1000 and ValuesM {"a": 0}, "a" gives 0 while "A" gives 1000: presence of the key
// decides, not its value. The map compares plain strings, so the view is copied into one for the
// lookup.
std::int64_t Model::Milli(std::string_view format) const {
  if (auto it = ValuesM.find(std::string(format)); it != ValuesM.end()) return it->second;
  return DefaultM;
}

namespace {

// Messages name the innermost record type with the member path from the root,
// the way the usual decoder does ("Line.lines.accrual_id").
Where In(std::string_view type, const Where& where) { return where.WithType(type); }

// Adapts a plain decoder function to the callback json::List takes; `target` is the type name that
// errors show. The function pointer is captured by value because the Field is used after this
// helper has returned, and `out` must live until that read is done.
template <class T>
Field ListOf(std::string_view key, std::vector<T>& out, std::string_view target,
             Status (*decode)(const Value&, const Where&, T&)) {
  return json::List<T>(key, out, target, [decode](const Value& v, const Where& w, T& t) { return decode(v, w, t); });
}

// Batches are read in runs of this many on every core.
constexpr std::size_t kBatchesPerRun = 512;

// The same as ListOf, with the elements read in runs on every core
// (json::ReadRuns): a pack's manifest lists every batch, and reading ten
// thousand of them one after the other held up the batch checks. The first
// failing element is still the one a plain loop meets first.
template <class T>
Field ListInRuns(std::string_view key, std::vector<T>& out, std::string_view target,
                 Status (*decode)(const Value&, const Where&, T&)) {
  // What one run yields: the records read so far and the status of the element that stopped it. A
  // default status is success, so a run without failures needs no assignment.
  struct Run {
    Status status;
    std::vector<T> items;
  };
  return Field{key,
               [&out, target, decode](const Value& v, const Where& where) -> Status {
                 if (v.kind != json::Kind::kArray)
                   return std::unexpected(json::TypeError(json::KindName(v.kind), where, target));
                 // Runs are appended to `out`, so it is emptied first; otherwise a second read
                 // into the same vector would keep the old elements in front of the new ones.
                 out.clear();
                 // Three callbacks split the work: one reserves room for the whole list, one reads
                 // a run, one appends a finished run. Only the middle one does the decoding, and
                 // it fills a Run of its own without touching `out`, which is what lets runs be
                 // read side by side. The append relies on being called in document order, one run
                 // at a time. Ten thousand batches at 512 a run make 20 runs, the last of 272.
                 return json::ReadRuns<Run>(
                     v, kBatchesPerRun, [&out](std::size_t count) { out.reserve(count); },
                     [&where, decode](json::ItemIterator item, std::size_t count) {
                       Run run;
                       run.items.reserve(count);
                       for (std::size_t i = 0; i < count; ++i, ++item) {
                         // A fresh record for each element: a null element skips the decoder and
                         // is still pushed with default fields, so later elements keep their
                         // positions in the list.
                         T t{};
                         if (!item->isNull()) {
                           run.status = decode(*item, where, t);
                           // Leaves before the push, so the half-read record is dropped and
                           // run.status carries the error out.
                           if (!run.status) break;
                         }
                         run.items.push_back(std::move(t));
                       }
                       return run;
                     },
                     [&out](Run&& run) { std::move(run.items.begin(), run.items.end(), std::back_inserter(out)); });
               },
               [&out] { out.clear(); }};
}

Field Ints(std::string_view key, std::vector<std::int64_t>& out) {
  return json::List<std::int64_t>(key, out, "[]int64", [](const Value& v, const Where& w, std::int64_t& n) {
    return json::ToInt(v, w, n, "int64");
  });
}

Field Strs(std::string_view key, std::vector<std::string>& out) {
  return json::List<std::string>(
      key, out, "[]string", [](const Value& v, const Where& w, std::string& s) { return json::ToString(v, w, s); });
}

// "values_milli": an object whose keys are free texts matched exactly; a
// later duplicate key wins. A key whose value is null is present with 0 (as
// the producing service's decoder stores it), so `Milli` gives 0 for it.
Field ValuesMilli(std::string_view key, std::map<std::string, std::int64_t>& out) {
  // Written by hand because the keys are data: json::ReadObject matches a fixed list of names, and
  // here each member name is itself a key of the map.
  return Field{key,
               [&out](const Value& v, const Where& where) -> Status {
                 if (v.kind != json::Kind::kObject)
                   return std::unexpected(json::TypeError(json::KindName(v.kind), where, "map[string]int64"));
                 for (const json::Member& m : v.members()) {
                   std::int64_t n = 0;
                   // `n` starts at 0 for each member, so a null skips the conversion and stores
                   // that 0. The member name is added to the path, so an error points at the very
                   // key that failed.
                   if (!m.value.isNull()) VV_RETURN_IF_ERROR(json::ToInt(m.value, where.Member(m.name), n, "int64"));
                   // Assignment through the index, unlike emplace, replaces an earlier value:
                   // {"a": 5, "a": null} ends with "a" at 0.
                   out[std::string(m.name)] = n;
                 }
                 return {};
               },
               [&out] { out.clear(); }};
}

Field I64(std::string_view key, std::int64_t& out) { return json::Int(key, out, "int64"); }

// Strict mode makes a member outside the list an error. A new member of the format therefore has
// to be added both to the struct and to its decoder before a manifest carrying it can be read;
// this holds for every record decoder here.
Status DecodeSubject(const Value& v, const Where& where, Subject& s) {
  return json::ReadObject(v, In("evidence.Subject", where), Mode::kStrict,
                          {json::Str("kind", s.Kind), json::Str("key", s.Key), Ints("accruals", s.Accruals),
                           json::Str("structure", s.Structure), json::Str("from", s.From), json::Str("to", s.To),
                           json::Str("until", s.Until)});
}

Status DecodeStructure(const Value& v, const Where& where, Structure& s) {
  return json::ReadObject(v, In("evidence.Structure", where), Mode::kStrict,
                          {json::Str("code", s.Code), json::Str("format", s.Format)});
}

// Only shapes are judged: counts may be negative and the hours stay as text, so whoever uses them
// has to parse and check them.
Status DecodeEvidence(const Value& v, const Where& where, Evidence& e) {
  return json::ReadObject(
      v, In("evidence.Evidence", where), Mode::kStrict,
      {json::Str("approval", e.Approval), json::Str("tier", e.Tier), I64("plays", e.Plays),
       I64("units_milli", e.UnitsM), json::Str("first_hour", e.FirstHour), json::Str("last_hour", e.LastHour)});
}

// The times stay as text, so a malformed one does not fail the decode; the line checks ignore such
// an exclusion instead.
Status DecodeExclusion(const Value& v, const Where& where, Exclusion& e) {
  return json::ReadObject(
      v, In("evidence.Exclusion", where), Mode::kStrict,
      {json::Str("structure", e.Structure), json::Str("approval", e.Approval), json::Str("from", e.From),
       json::Str("to", e.To), json::Str("created_at", e.CreatedAt), json::Str("reason", e.Reason)});
}

Status DecodeContribution(const Value& v, const Where& where, Contribution& c) {
  return json::ReadObject(v, In("evidence.Contribution", where), Mode::kStrict,
                          {json::Str("hour", c.Hour), json::Str("approval", c.Approval), I64("plays", c.Plays)});
}

Status DecodeKey(const Value& v, const Where& where, Key& k) {
  return json::ReadObject(
      v, In("evidence.Key", where), Mode::kStrict,
      {json::Str("ref", k.Ref), json::Str("kind", k.Kind), json::Str("device", k.Device), json::Str("file", k.File)});
}

Status DecodeApproval(const Value& v, const Where& where, Approval& a) {
  return json::ReadObject(v, In("evidence.Approval", where), Mode::kStrict,
                          {json::Str("number", a.Number), json::Str("file", a.File),
                           json::Str("ledger_day", a.LedgerDay), json::Str("envelope_sha256", a.EnvelopeSHA)});
}

Status DecodeFile(const Value& v, const Where& where, File& f) {
  return json::ReadObject(v, In("evidence.File", where), Mode::kStrict,
                          {json::Str("path", f.Path), json::Str("sha256", f.SHA256), I64("bytes", f.Bytes)});
}

// The first pass reads only the two identifiers and ignores everything else.
struct Header {
  // Both stay empty when the document lacks them, and an empty text then fails the comparison in
  // Parse like any other unknown value.
  std::string Format;
  std::string CountRule;
};

}  // namespace

Status DecodeModel(const Value& v, const Where& where, Model& m) {
  return json::ReadObject(
      v, In("evidence.Model", where), Mode::kStrict,
      {json::Str("code", m.Code), I64("default_milli", m.DefaultM), ValuesMilli("values_milli", m.ValuesM)});
}

// "partial" is a text in a line but a boolean in a batch, so the two decoders are not
// interchangeable for that member.
Status DecodeLine(const Value& v, const Where& where, Line& l) {
  return json::ReadObject(
      v, In("evidence.Line", where), Mode::kStrict,
      {I64("accrual_id", l.AccrualID), json::Str("kind", l.Kind), json::Str("source_ref", l.SourceRef),
       json::Str("structure", l.Structure), json::Str("created_at", l.CreatedAt),
       json::Str("period_start", l.PeriodStart), json::Str("period_end", l.PeriodEnd),
       I64("quantity_milli", l.QuantityM), I64("tariff_tiyn", l.TariffTiyn), I64("amount_tiyn", l.AmountTiyn),
       I64("vat_tiyn", l.VATTiyn), json::Str("model", l.Model),
       ListOf<Evidence>("evidence", l.Evidence, "[]evidence.Evidence", DecodeEvidence), json::Bool("trueup", l.TrueUp),
       json::Str("partial", l.Partial)});
}

// DecodeManifest has this called from several cores at once, so it must go on writing to nothing
// but the record it is given.
Status DecodeBatch(const Value& v, const Where& where, Batch& b) {
  return json::ReadObject(
      v, In("evidence.Batch", where), Mode::kStrict,
      {I64("id", b.ID), json::Str("device", b.Device), I64("seq", b.Seq), json::Str("sha256", b.SHA256),
       json::Str("received_at", b.ReceivedAt), json::Str("day", b.Day), json::Str("schema", b.Schema),
       json::Str("tier", b.Tier), json::Str("structure", b.Structure), I64("mark_before", b.MarkBefore),
       json::Str("cred_ref", b.CredRef), json::Str("signature", b.Signature), json::Str("file", b.File),
       ListOf<Contribution>("contrib", b.Contrib, "[]evidence.Contribution", DecodeContribution),
       json::Bool("partial", b.Partial)});
}

// "file", "proofs" and "ledger" hold names of pack members, which the seal checks read from the
// archive.
Status DecodeSeal(const Value& v, const Where& where, Seal& s) {
  return json::ReadObject(v, In("evidence.Seal", where), Mode::kStrict,
                          {json::Str("day", s.Day), json::Str("root", s.Root), I64("batch_count", s.BatchCount),
                           json::Str("body_sha256", s.BodySHA256), json::Str("file", s.File),
                           json::Str("proofs", s.Proofs), json::Str("ledger", s.Ledger)});
}

// Only the batches are read in runs; the other lists go through ListOf. No record is compared with
// another here, for instance a line's structure with the list of structures.
Status DecodeManifest(const Value& v, const Where& where, Manifest& m) {
  return json::ReadObject(
      v, In("evidence.Manifest", where), Mode::kStrict,
      {json::Str("format", m.Format), json::Str("count_rule", m.CountRule), json::Str("env", m.Env),
       json::Object<Subject>("subject", m.Subject, DecodeSubject), Strs("billable_tiers", m.BillableTiers),
       ListOf<Structure>("structures", m.Structures, "[]evidence.Structure", DecodeStructure),
       ListOf<Model>("models", m.Models, "[]evidence.Model", DecodeModel),
       ListOf<Line>("lines", m.Lines, "[]evidence.Line", DecodeLine),
       ListOf<Exclusion>("exclusions", m.Exclusions, "[]evidence.Exclusion", DecodeExclusion),
       ListInRuns<Batch>("batches", m.Batches, "[]evidence.Batch", DecodeBatch),
       json::Str("batches_root", m.BatchesRoot), ListOf<Seal>("seals", m.Seals, "[]evidence.Seal", DecodeSeal),
       ListOf<Key>("keys", m.Keys, "[]evidence.Key", DecodeKey),
       ListOf<Approval>("approvals", m.Approvals, "[]evidence.Approval", DecodeApproval),
       ListOf<File>("files", m.Files, "[]evidence.File", DecodeFile)});
}

// The order of the steps decides the error: JSON syntax and trailing content first, then the
// format, then the counting rule, and only then the members of each record.
platform::Result<Manifest> Parse(std::string_view bytes) {
  // Builds a new error from the message text alone, so these failures never carry the
  // unknown-format tag.
  const auto malformed = [](const platform::Error& e) {
    return platform::Fail(platform::Error("manifest: " + e.message()));
  };
  platform::Result<json::Document> doc = json::Parse(bytes, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return malformed(doc.error());

  Header h;
  // Lenient because another format may have members this reader does not know; a strict read would
  // report such a document as malformed instead of as unknown.
  if (Status s = json::ReadObject(*doc, Where{"evidence.Manifest", ""}, Mode::kLenient,
                                  {json::Str("format", h.Format), json::Str("count_rule", h.CountRule)});
      !s)
    return malformed(s.error());
  // A document without "format" ends here too, as an unknown format with an empty text rather than
  // as a malformed manifest.
  if (h.Format != kFormat) {
    platform::Error base = ErrUnknownFormat();
    // The message is built before `base` is moved into the wrapper, since it takes its opening
    // words from it.
    std::string msg =
        fmt::format("{}: format {}, this reader knows {}", base.message(), platform::Quote(h.Format), kFormat);
    return platform::Fail(platform::Error::Wrap(std::move(msg), std::move(base)));
  }
  // Reached only with a known format, so when both identifiers are wrong the error names the
  // format.
  if (h.CountRule != kCountRule) {
    platform::Error base = ErrUnknownFormat();
    std::string msg = fmt::format("{}: counting rule {}, this reader knows {}", base.message(),
                                  platform::Quote(h.CountRule), kCountRule);
    return platform::Fail(platform::Error::Wrap(std::move(msg), std::move(base)));
  }

  // The strict pass reads the same first value; trailing content was refused above.
  Manifest m;
  // The strict pass fills Format and CountRule again from the same document, so the returned
  // manifest is complete without copying anything from the header.
  if (Status s = DecodeManifest(*doc, Where{"evidence.Manifest", ""}, m); !s) return malformed(s.error());
  return m;
}

}  // namespace evidence
