/*
 * Turns a batch row into canonical JSON and its SHA-256 hash, and checks that a Merkle path leads
 * from that hash to a seal's root. BatchProof::Check rebuilds the row from the members that
 * DecodeBatchProof read and hashes it the same way, so a change in a row member gives another hash
 * and the path no longer fits. ParseSealBody reads the sealed side strictly; the hex Root it
 * returns is what Check expects as its argument.
 */
#include "pop/seal.h"

#include <array>
#include <set>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "platform/encoding.h"
#include "pop/receipt_time.h"
#include "pop/vocabulary.h"

namespace pop {

using platform::Status;

namespace {

// The order of the entries is free, because canonical JSON sorts the names. The names and value
// types are not: they are part of the hashed bytes, so changing one changes the hash of each row.
jcs::Value rowValue(const BatchRow& row) {
  return jcs::Value{jcs::Map{
      {"batch_id", jcs::Value{row.ID}},
      {"owner", jcs::Value{row.Owner}},
      {"batch_seq", jcs::Value{row.BatchSeq}},
      {"sha256", jcs::Value{row.SHA256}},
      {"received_at", jcs::Value{FormatMicros(row.ReceivedAt)}},
  }};
}

constexpr std::array<std::string_view, 7> kSealMembers = {
    "v", "env", "day", "batch_count", "record_count", "root", "prev_seal_sha256"};

platform::Error sealError(std::string_view what) { return platform::Error(fmt::format("stats seal body: {}", what)); }

}  // namespace

std::string FormatMicros(const platform::Instant& t) {
  std::string whole = platform::FormatUTC(platform::Instant{t.seconds, 0});  // "...:ssZ"
  whole.pop_back();
  // Integer division truncates and the width pads with zeros: 123456789 ns gives ".123456Z", 5000
  // ns gives ".000005Z".
  return fmt::format("{}.{:06}Z", whole, t.nanos / 1000);
}

platform::Result<std::string> BatchRow::Canonical() const { return jcs::Marshal(rowValue(*this)); }

std::string BatchRow::Hash() const {
  platform::Result<std::string> canonical = Canonical();
  if (!canonical) return std::string(32, '\0');
  return crypto::Sha256(*canonical);
}

// The root is raw bytes here, like the hash from Hash, not hex; Check decodes it first.
bool VerifyBatch(const BatchRow& row, const std::vector<ledger::Step>& path, std::string_view root) {
  return ledger::VerifyPath(row.Hash(), path, root);
}

platform::Result<SealBody> ParseSealBody(std::string_view body) {
  platform::Result<json::Document> doc = json::Parse(body, json::Trailing::kWhiteSpaceOnly);
  // A null body gets past this test, but it has no members, so the name check below refuses it.
  if (!doc || (doc->root().kind != json::Kind::kObject && !doc->root().isNull()))
    return platform::Fail(sealError("not a JSON object"));

  // The members as a map: a name given twice is one entry, as it is for the
  // decoder below (the later value wins there).
  std::set<std::string, std::less<>> names;
  for (const json::Member& m : doc->root().members()) names.insert(std::string(m.name));
  // Seven distinct names that include all seven wanted ones leave no room for another. An unknown
  // eighth name fails on the size, a misspelt one fails in the loop, and letter case counts.
  bool allNamed = names.size() == kSealMembers.size();
  for (std::string_view want : kSealMembers) allNamed = allNamed && names.contains(want);
  if (!allNamed) return platform::Fail(sealError("not a version 1 stats seal"));

  SealBody s;
  Status st = json::ReadObject(*doc, json::Where{"pop.SealBody", ""}, json::Mode::kStrict,
                               {
                                   json::Int("v", s.V),
                                   json::Str("env", s.Env),
                                   json::Str("day", s.Day),
                                   json::Int("batch_count", s.BatchCount),
                                   json::Int("record_count", s.RecordCount, "int64"),
                                   json::Str("root", s.Root),
                                   json::Str("prev_seal_sha256", s.PrevSealSHA256),
                               });
  if (!st) return platform::Fail(sealError(st.error().message()));
  if (!platform::ParseDay(s.Day)) return platform::Fail(sealError("bad day"));
  if (s.V != 1 || s.Env.empty()) return platform::Fail(sealError("not a version 1 stats seal"));
  if (s.BatchCount < 0 || s.RecordCount < 0) return platform::Fail(sealError("negative count"));
  if (!IsDigestHex(s.Root) || !IsDigestHex(s.PrevSealSHA256))
    return platform::Fail(sealError("root and previous seal must be SHA-256 in hex"));
  return s;
}

Status BatchProof::Check(std::string_view sealRoot) const {
  // The fixed form is required first because the row is hashed with the time rewritten by
  // FormatMicros. A time with nine fraction digits would be cut to six there, and the hash would
  // not cover the text as given.
  const platform::Result<platform::Instant> received =
      pop::IsReceiptTime(ReceivedAt) ? platform::ParseRFC3339(ReceivedAt) : platform::Fail("");
  if (!received) return platform::Fail("received_at is not a UTC time with microseconds");
  const std::optional<std::string> root = platform::HexDecode(sealRoot);
  // The roots are compared as text, so a difference in letter case alone is a mismatch. The
  // decoded bytes serve the path check below.
  if (!root || Root != sealRoot) return platform::Fail("the proof is for another root than the seal's");
  const BatchRow row{BatchID, Owner, BatchSeq, SHA256, *received};
  if (!VerifyBatch(row, Path, *root)) return platform::Fail("the path does not lead from the batch to the root");
  return {};
}

// Only reads the members; whether the time, root and path hold together is left to
// BatchProof::Check.
Status DecodeBatchProof(const json::Value& v, const json::Where& where, BatchProof& out) {
  return json::ReadObject(v, where, json::Mode::kLenient,
                          {
                              json::Int("v", out.V),
                              json::Str("day", out.Day),
                              json::Int("batch_id", out.BatchID, "int64"),
                              json::Str("owner", out.Owner),
                              json::Int("batch_seq", out.BatchSeq, "int64"),
                              json::Str("sha256", out.SHA256),
                              json::Str("received_at", out.ReceivedAt),
                              json::Int("index", out.Index),
                              json::Int("batch_count", out.BatchCount),
                              json::List<ledger::Step>("path", out.Path, "[]ledger.Step", ledger::DecodeStep),
                              json::Str("root", out.Root),
                          });
}

}  // namespace pop
