/*
 * Turns the plain fields of an EvidencePack into the members of a zip file that agree with one
 * another. Members builds the manifest once, signs that text, and adds the key file, the batch
 * bodies and the files of each seal; Manifest and the seals take their hashes from the same bodyOf
 * and rowOf, which keeps roots, proofs and bodies consistent. Nothing is cached, so each call
 * builds again from the current fields, and a test may change them up to the last call. Raw
 * overrides in the set maps go in before the manifest is signed, while tamper runs after it.
 */
#include "support/forge_pack.h"

#include <cstdlib>
#include <span>
#include <stdexcept>

#include <fmt/core.h>
#include <openssl/x509.h>

#include "crypto/digest.h"
#include "crypto/openssl.h"
#include "ledger/leaf.h"
#include "ledger/merkle.h"
#include "ledger/proof.h"
#include "platform/encoding.h"
#include "platform/quote.h"
#include "platform/time.h"
#include "pop/seal.h"
#include "support/forge_cms.h"

namespace forge {

namespace {

std::string Q(std::string_view s) { return platform::Quote(s); }

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("forge_pack: ") + what);
}

// The items are raw JSON and are neither quoted nor checked; no items give "[]".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return "[" + out + "]";
}

std::string stepsJSON(const std::vector<ledger::Step>& path) {
  std::vector<std::string> steps;
  for (const ledger::Step& s : path) steps.push_back(fmt::format(R"({{"side":{},"hash":{}}})", Q(s.Side), Q(s.Hash)));
  return join(steps);
}

// The path of every value in the tree ledger::Root builds, as ledger::PathOf
// gives them one by one, in one pass: each subtree's root is computed once,
// so a pack of many batches costs n log n hashes instead of n squared.
std::string pathsInto(std::span<const std::string> values, std::size_t offset,
                      std::vector<std::vector<ledger::Step>>& paths) {
  // A single value is its own root and gets no step, so a tree of one has an empty path. An empty
  // span must not come here, which is why pathsOf tests for it.
  if (values.size() == 1) return values[0];
  const std::size_t k = ledger::split(values.size());
  const std::string left = pathsInto(values.first(k), offset, paths);
  const std::string right = pathsInto(values.subspan(k), offset + k, paths);
  // The steps are added after both halves have added theirs, so each path runs from the leaf up to
  // the root. i counts within this subtree, and offset moves it to the value's place in the whole
  // list. With two values, the first gets the step "right" with the second's hex, and the second
  // gets "left" with the first's.
  for (std::size_t i = 0; i < values.size(); ++i)
    paths[offset + i].push_back(i < k ? ledger::Step{"right", platform::HexEncode(right)}
                                      : ledger::Step{"left", platform::HexEncode(left)});
  return ledger::node(left, right);
}

std::vector<std::vector<ledger::Step>> pathsOf(const std::vector<std::string>& values) {
  std::vector<std::vector<ledger::Step>> paths(values.size());
  if (!values.empty()) pathsInto(values, 0, paths);
  return paths;
}

// Throws on text that is not RFC 3339. Every batch's receivedAt and every HourPlays hour passes
// through here, so a test that wants a malformed received_at puts it in the batch's set map, which
// is not parsed.
platform::Instant instant(const std::string& text) {
  platform::Result<platform::Instant> t = platform::ParseRFC3339(text);
  check(t.has_value(), "bad time text");
  return *t;
}

// The hash input of a batch comes from these five values alone. Changing the tier, day or
// structure of a batch leaves its row hash as it was, while any change to the body, id, device,
// seq or receivedAt moves the roots too.
pop::BatchRow rowOf(const PackBatch& b, const std::string& body) {
  return pop::BatchRow{b.id, b.device, b.seq, crypto::Sha256Hex(body), instant(b.receivedAt)};
}

}  // namespace

// A replaced member keeps its position and so leaves the order of the text unchanged. Returning
// the object lets calls be chained.
Obj& Obj::set(const std::string& key, const std::string& raw) {
  for (auto& [k, v] : members)
    if (k == key) {
      v = raw;
      return *this;
    }
  members.emplace_back(key, raw);
  return *this;
}

void Obj::erase(const std::string& key) {
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
}

std::string Obj::text() const {
  std::string out = "{";
  // Keys are quoted here but values go in as they stand, so string values must arrive already
  // quoted. A size above 1 means a member follows the opening brace and a comma is due.
  for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + Q(k) + ":" + v;
  return out + "}";
}

std::string PopBody(const std::vector<HourPlays>& plays, std::int64_t batchSeq) {
  std::vector<std::string> events;
  // Runs on across all entries of plays, so seq and play_id stay unique within the body even when
  // two entries share an hour.
  std::int64_t seq = 0;
  for (const HourPlays& h : plays) {
    const platform::Instant hour = instant(h.hour);
    for (int i = 0; i < h.count; ++i) {
      ++seq;
      // The first play ends one minute into the hour and each later one 20 seconds after the one
      // before, leaving gaps between 15-second plays. Play 177 ends at second 60 + 20 * 176 =
      // 3580; a count of 178 or more would run into the next hour and no longer match the declared
      // contribution.
      const platform::Instant end = hour.PlusSeconds(60 + 20 * i);
      events.push_back(fmt::format(
          R"({{"kind":"play","seq":{},"play_id":"p-{}","approval_number":{},"start":{},"end":{},"duration_ms":15000,)"
          R"("media_sha256":"{}","structure":"S1"}})",
          seq, seq, Q(h.approval), Q(platform::FormatUTC(end.PlusSeconds(-15))), Q(platform::FormatUTC(end)),
          std::string(64, 'a')));
    }
  }
  return fmt::format(R"({{"schema":"velmo.pop/1","batch_seq":{},"events":{}}})", batchSeq, join(events));
}

std::string StatusDocument(const std::string& content, const Cert& signer, const platform::Instant& signingTime) {
  SignedDataSpec spec;
  spec.content = content;
  spec.certs = {Pki().intermediate, signer};
  spec.signers = {Signer{.cert = signer, .attrs = {{kOidSigningTime, {asn1::UtcTime(signingTime)}}}}};
  return SignedData(spec);
}

std::string ImpressionLine(const LineValues& v) {
  // Integer arithmetic that rounds halves up. The default 5 plays make 5000 units; 5000 * 2500 +
  // 500000 = 13000000, so the amount is 13 (from 12.5), and the VAT is (13 * 12 + 50) / 100 = 2.
  const std::int64_t units = v.plays * 1000;
  const std::int64_t amount = (units * 2500 + 500000) / 1000000;
  return fmt::format(
      R"({{"accrual_id":{},"kind":"impression","source_ref":{},"structure":"S1","created_at":{},)"
      R"("period_start":{},"period_end":{},"quantity_milli":{},"tariff_tiyn":2500,)"
      R"("amount_tiyn":{},"vat_tiyn":{},"model":"M","evidence":[{{"approval":{},"tier":"mtls","plays":{},)"
      R"("units_milli":{},"first_hour":{},"last_hour":{}}}]}})",
      v.accrual, Q(v.sourceRef), Q(v.createdAt), Q(v.periodStart), Q(v.periodEnd), units, amount,
      (amount * 12 + 50) / 100, Q(v.approval), v.plays, units, Q(v.hour), Q(v.hour));
}

// Only the first member of that name changes, and it keeps its place in the archive; an unknown
// name is appended as a stored member. Remove, by contrast, drops every member of the name.
void Replace(std::vector<ZipMember>& members, const std::string& name, const std::string& data) {
  for (ZipMember& m : members)
    if (m.name == name) {
      m.data = data;
      m.fill_size = 0;
      return;
    }
  members.push_back(Stored(name, data));
}

void Remove(std::vector<ZipMember>& members, const std::string& name) {
  std::erase_if(members, [&](const ZipMember& m) { return m.name == name; });
}

// The plays of the two batches, 3 and 2, add up to the 5 that LineValues bills by default, so a
// change to these counts calls for a change to the line as well. The device key is fresh for each
// pack, so key references and signatures differ between packs.
EvidencePack::EvidencePack() : signer(Pki().status), deviceKey(NewKey()) {
  PackBatch one;
  one.id = 1;
  one.seq = 10;
  one.plays = {{"2024-05-01T10:00:00Z", kApprovalA, 3}};
  PackBatch two;
  two.id = 2;
  two.seq = 11;
  two.receivedAt = "2024-05-01T12:30:00.000001Z";
  two.plays = {{"2024-05-01T10:00:00Z", kApprovalA, 2}};
  batches = {one, two};
  seals = {PackSeal{}};
  lines = {DefaultLine()};
}

std::string EvidencePack::DefaultLine() { return ImpressionLine({}); }

namespace {

std::string bodyOf(const PackBatch& b) { return b.body ? *b.body : PopBody(b.plays, b.seq); }

// Must choose between certificate and bare key just as keyFile does, since the manifest pairs this
// reference with that file. With deviceCert set the pack needs at least one batch, because the
// reference names the first batch's device.
std::string credentialRef(const EvidencePack& p) {
  return p.deviceCert ? "cert:" + p.batches.front().device : SpkiRef(p.deviceKey.get());
}

// What the seal of a day signs and proves.
using SealParts = SealMembers;

SealParts makeSeal(const EvidencePack& p, const PackSeal& seal) {
  // A given seal skips everything below, so kNullProof has no effect on it; kNotInPack still does,
  // as Members checks that itself.
  if (seal.given) return *seal.given;
  std::vector<std::string> hashes;
  std::vector<std::int64_t> ids;
  std::vector<pop::BatchRow> rows;
  // Collects the day's batches in pack order. hashes and ids grow together, so one index serves
  // for the leaf, its path and its batch id. A listed batch whose body is left out of the pack is
  // not sealed.
  for (const PackBatch& b : p.batches)
    if (b.inPack && b.day == seal.day) {
      rows.push_back(rowOf(b, bodyOf(b)));
      hashes.push_back(rows.back().Hash());
      ids.push_back(b.id);
    }
  SealParts s;
  s.batchCount = static_cast<std::int64_t>(rows.size());
  s.root = platform::HexEncode(ledger::Root(hashes));
  const std::string body = fmt::format(
      R"({{"v":1,"env":{},"day":{},"batch_count":{},"record_count":{},"root":"{}","prev_seal_sha256":"{}"}})", Q(p.env),
      Q(seal.day), rows.size(), rows.size() * 3, s.root, std::string(64, '0'));
  s.signedSeal = StatusDocument(body, p.signer);
  s.bodySHA256 = crypto::Sha256Hex(body);

  Obj proofs;
  const std::vector<std::vector<ledger::Step>> paths = pathsOf(hashes);
  // Proofs are looked up by batch id, so ids should be unique: for a repeated id, Obj::set would
  // keep only the later proof.
  for (std::size_t i = 0; i < ids.size(); ++i)
    proofs.set(std::to_string(ids[i]), fmt::format(R"({{"index":{},"path":{}}})", i, stepsJSON(paths[i])));
  s.proofs = fmt::format(R"({{"v":1,"day":{},"batches":{}}})", Q(seal.day), proofs.text());

  // A ledger day of three leaves, the seal's in the middle.
  ledger::Leaf before{.Kind = "issued",
                      .ApprovalNumber = kApprovalA,
                      .ManifestSHA256 = std::string(64, 'b'),
                      .SignedAt = "2024-05-02T09:00:00Z"};
  // Carries the hash of the seal's body, not of the signed file, which ties the ledger to the same
  // body_sha256 that the manifest entry states.
  ledger::Leaf sealLeaf{
      .Kind = "stats_seal", .Subject = "stats:" + seal.day, .SHA256 = s.bodySHA256, .Time = "2024-05-02T00:10:00Z"};
  ledger::Leaf after{.Kind = "issued",
                     .ApprovalNumber = kApprovalB,
                     .ManifestSHA256 = std::string(64, 'c'),
                     .SignedAt = "2024-05-02T11:00:00Z"};
  const std::vector<std::string> leafHashes = {before.Hash(), sealLeaf.Hash(), after.Hash()};
  const std::string ledgerRoot = ledger::Root(leafHashes);
  // Raw hash octets, as are the leaf hashes and the ledger root; they become hex only when written
  // into the JSON. The ledger day is 2024-05-02 whatever day the seal has.
  const std::string anchor = crypto::Sha256("anchor of 2024-05-02");
  const std::string digest = ledger::Digest(anchor, ledgerRoot);
  if (seal.ledger == PackSeal::LedgerState::kNullProof) {
    s.ledger = R"({"day":"2024-05-02","status":"pending","digest":"","proof":null})";
  } else {
    const std::string proof = fmt::format(
        R"({{"v":1,"day":"2024-05-02","leaf":{{"kind":"stats_seal","subject":{},"sha256":"{}","at":"{}"}},)"
        R"("leaf_sha256":"{}","index":1,"leaf_count":3,"path":{},"merkle_root":"{}","anchor_sha256":"{}","digest":"{}"}})",
        Q(sealLeaf.Subject), sealLeaf.SHA256, sealLeaf.Time, platform::HexEncode(sealLeaf.Hash()),
        stepsJSON(ledger::PathOf(leafHashes, 1)), platform::HexEncode(ledgerRoot), platform::HexEncode(anchor), digest);
    s.ledger = fmt::format(R"({{"day":"2024-05-02","status":"anchored","digest":"{}","proof":{}}})", digest, proof);
  }
  return s;
}

std::string keyFile(const EvidencePack& p) {
  return p.deviceCert ? p.deviceCert->pem() : PublicKeyPem(p.deviceKey.get());
}

}  // namespace

std::string EvidencePack::BatchesRoot(bool all) const {
  std::vector<std::string> hashes;
  for (const PackBatch& b : batches)
    if (all || b.inPack) hashes.push_back(rowOf(b, bodyOf(b)).Hash());
  return platform::HexEncode(ledger::Root(hashes));
}

// Batches with inPack false are listed here too, with the hash and signature of a body that the
// pack does not carry, but they do not count towards batches_root. Device signatures are made anew
// on each call, so two calls give different texts.
std::string EvidencePack::Manifest() const {
  const std::string ref = credentialRef(*this);
  std::vector<std::string> batchTexts;
  for (const PackBatch& b : batches) {
    const std::string body = bodyOf(b);
    std::vector<std::string> contrib;
    // Taken from plays even when body is set, so a test with its own body must keep plays in step
    // or set contrib.
    for (const HourPlays& h : b.plays)
      contrib.push_back(fmt::format(R"({{"hour":{},"approval":{},"plays":{}}})", Q(h.hour), Q(h.approval), h.count));
    Obj o;
    o.set("id", std::to_string(b.id))
        .set("device", Q(b.device))
        .set("seq", std::to_string(b.seq))
        .set("sha256", Q(crypto::Sha256Hex(body)))
        .set("received_at", Q(b.receivedAt))
        .set("day", Q(b.day))
        .set("schema", "\"velmo.pop/1\"")
        .set("tier", Q(b.tier))
        .set("structure", Q(b.structure))
        .set("mark_before", std::to_string(b.markBefore))
        .set("cred_ref", Q(b.credRef.empty() ? ref : b.credRef))
        .set("signature", Q(DeviceSignature(deviceKey.get(), body)))
        .set("file", Q("batches/" + std::to_string(b.id) + ".json"))
        .set("contrib", b.contrib ? *b.contrib : join(contrib))
        .set("partial", b.partial ? "true" : "false");
    // Applied last to win over the values above. The roots and proofs do not see these overrides,
    // so an entry can be made to disagree with its own row hash.
    for (const auto& [k, v] : b.set) o.set(k, v);
    batchTexts.push_back(o.text());
  }
  std::vector<std::string> sealTexts;
  for (const PackSeal& seal : seals) {
    // Members makes the seal a second time for the files. The signature may differ between the
    // two, but the entry states only the root, the count and the body's hash, which come out the
    // same.
    const SealParts parts = makeSeal(*this, seal);
    Obj o;
    o.set("day", Q(seal.day))
        .set("root", Q(parts.root))
        .set("batch_count", std::to_string(parts.batchCount))
        .set("body_sha256", Q(parts.bodySHA256))
        .set("file", Q("seals/" + seal.day + ".p7s"))
        .set("proofs", Q("seals/" + seal.day + ".proofs.json"))
        .set("ledger", Q("seals/" + seal.day + ".ledger.json"));
    for (const auto& [k, v] : seal.set) o.set(k, v);
    sealTexts.push_back(o.text());
  }
  // The hash and the byte count below describe this text, and Members writes the same PEM from
  // keyFile.
  const std::string keyPem = keyFile(*this);
  Obj m;
  m.set("format", "\"velmo.evidence/1\"")
      .set("count_rule", "\"velmo.count/1\"")
      .set("env", Q(env))
      .set("billable_tiers", R"(["mtls","signed"])")
      .set("structures", R"([{"code":"S1","format":"F"}])")
      .set("models", R"([{"code":"M","default_milli":1000}])")
      .set("lines", join(lines))
      .set("exclusions", join(exclusions))
      .set("batches", join(batchTexts))
      .set("batches_root", Q(BatchesRoot()))
      .set("seals", join(sealTexts))
      .set("keys", fmt::format(R"([{{"ref":{},"kind":{},"device":{},"file":"keys/dev-1.pem"}}])", Q(ref),
                               deviceCert ? "\"certificate\"" : "\"key\"",
                               Q(batches.empty() ? "dev-1" : batches.front().device)))
      .set("files", fmt::format(R"([{{"path":"keys/dev-1.pem","sha256":"{}","bytes":{}}}])", crypto::Sha256Hex(keyPem),
                                keyPem.size()));
  // These overrides come before signing, so the manifest signature still covers them and a test
  // reaches the checks behind it.
  for (const auto& [k, v] : set) m.set(k, v);
  return m.text();
}

std::vector<ZipMember> EvidencePack::Members() const {
  // Built once and used for both the JSON member and its signed form; a second call would sign the
  // batches again, and the two texts would no longer match.
  const std::string manifest = Manifest();
  std::vector<ZipMember> out = {Deflated("manifest.json", manifest),
                                Stored("manifest.p7s", StatusDocument(manifest, signer)),
                                Stored("keys/dev-1.pem", keyFile(*this))};
  if (!deviceCAs.empty()) {
    std::string pem;
    for (const Cert& ca : deviceCAs) pem += ca.pem();
    out.push_back(Stored("keys/device-ca.pem", pem));
  }
  for (const PackBatch& b : batches)
    if (b.inPack) out.push_back(Deflated("batches/" + std::to_string(b.id) + ".json", bodyOf(b)));
  for (const PackSeal& seal : seals) {
    const SealParts parts = makeSeal(*this, seal);
    out.push_back(Stored("seals/" + seal.day + ".p7s", parts.signedSeal));
    out.push_back(Deflated("seals/" + seal.day + ".proofs.json", parts.proofs));
    if (seal.ledger != PackSeal::LedgerState::kNotInPack)
      out.push_back(Deflated("seals/" + seal.day + ".ledger.json", parts.ledger));
  }
  // Runs when everything is hashed and signed, so a changed member no longer fits what the
  // manifest says of it.
  if (tamper) tamper(out);
  return out;
}

std::string EvidencePack::Zip() const { return forge::Zip(Members()); }

std::string EvidencePack::Write(const std::filesystem::path& path) const {
  WriteFile(path, Zip());
  return path.string();
}

// Keeps the default seal, whose day is also the default day of a batch, so it covers all the
// batches made here. playsPerBatch should stay at 177 or less for the plays to end within the
// 10:00 hour.
EvidencePack LargePack(int batches, int playsPerBatch) {
  EvidencePack p;
  p.batches.clear();
  for (int i = 1; i <= batches; ++i) {
    PackBatch b;
    b.id = i;
    b.seq = i;
    // Batch 75 is received at 12:01:15.000075. Minutes and seconds start over after 3600 batches,
    // and the microseconds still keep the times apart.
    b.receivedAt = fmt::format("2024-05-01T12:{:02}:{:02}.{:06}Z", i / 60 % 60, i % 60, i);
    b.plays = {{"2024-05-01T10:00:00Z", kApprovalA, playsPerBatch}};
    p.batches.push_back(b);
  }
  // The cast comes before the multiplication so that the product is computed in 64 bits.
  p.lines = {ImpressionLine({.accrual = 1, .plays = static_cast<std::int64_t>(batches) * playsPerBatch})};
  return p;
}

}  // namespace forge
