/*
 * Builds a run of linked, signed test days in a folder, with faults planted on request.
 * WritePeriod refuses a bad spec or a filled folder, then a PeriodWriter plans approvals, packs
 * and batch rows in memory before it makes anchors, ledger days and seals day by day. Link hashes,
 * id counters and the seeded generator live in the writer and carry over from day to day, so the
 * order of calls shapes the output. A seal is signed in its own day's pass but reaches its file in
 * the next, once a ledger day holds it. Packs come last because they copy finished seal records.
 */
#include "support/forge_period.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

#include <fmt/core.h>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "ledger/leaf.h"
#include "ledger/merkle.h"
#include "platform/encoding.h"
#include "platform/time.h"
#include "pop/seal.h"
#include "support/forge_cms.h"
#include "support/forge_keys.h"
#include "support/forge_ots.h"
#include "support/forge_pack.h"
#include "support/forge_pki.h"
#include "support/forge_seal.h"
#include "support/forge_zip.h"

namespace forge {

namespace {

constexpr const char* kEnv = "prod";
constexpr const char* kAuthority = "AUTH-7";
// Ends the validity of every envelope. The default first day with 1800 days puts Period::at on
// 2029-12-07, still inside it.
constexpr const char* kValidUntil = "2029-12-31";
constexpr std::uint64_t kFirstBlock = 870000;

// Writes files under one folder and counts them.
class Folder {
 public:
  explicit Folder(std::filesystem::path root) : root_(std::move(root)) {}
  // Creates missing parent folders, so the output folder itself appears with the first write. The
  // count rises per call, not per distinct name, so it equals the files on disk only while each
  // name is written once.
  void Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, bytes);
    ++files_;
  }
  std::size_t files() const { return files_; }

 private:
  std::filesystem::path root_;
  std::size_t files_ = 0;
};

// The writer draws from one stream, so an added, removed or reordered draw changes what follows
// for the same seed. The standard fixes the output of mt19937_64 but not that of
// uniform_int_distribution, so Between may differ between standard libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) : gen_(seed) {}
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen_() & 0xff);
    return out;
  }
  std::string Hex32() { return platform::HexEncode(Bytes(32)); }
  std::string Name() { return platform::HexEncode(Bytes(8)); }

 private:
  std::mt19937_64 gen_;
};

// A signed stats seal and, once its ledger day is made, its ledger record.
struct SignedSeal {
  jcs::Map body;
  // The JSON text of body. These exact bytes are signed, and their SHA-256 goes into the ledger
  // leaf and the pack.
  std::string content;
  std::string signedSeal;
  jcs::Value record;
};

struct Approval {
  std::string number;
  int day = 0;
  ledger::Leaf leaf;
  bool proved = false;  // an inclusion proof of it is written
};

struct Pack {
  int day = 0;
  std::string approval;
  // Their ids are set by fillRows, not by planPacks; writePack finds the rows through them.
  std::vector<PackBatch> batches;
  std::int64_t plays = 0;
};

struct Day {
  std::string text;
  // The seal's root and the proof indexes both follow this order, so rows must not be added or
  // moved once the day is sealed.
  std::vector<pop::BatchRow> rows;
  std::int64_t records = 0;
  SignedSeal seal;
  std::optional<SignedSeal> substitute;
};

class PeriodWriter {
 public:
  PeriodWriter(const std::filesystem::path& out, const PeriodSpec& spec)
      : spec_(spec), folder_(out), random_(spec.seed), pki_(Pki()) {
    const auto first = platform::ParseDay(spec.firstDay);
    if (!first) throw std::invalid_argument(first.error().message());
    first_ = platform::DaysFromCivil(*first);
  }

  Period Write() {
    folder_.Write("roots.pem", pki_.root.pem());
    days_.resize(static_cast<std::size_t>(spec_.days));
    for (int d = 0; d < spec_.days; ++d) days_[d].text = dayText(d);
    makeApprovals();
    planPacks();
    // Needs the plans of planPacks, and runs in day order so that batch ids rise with the days.
    for (int d = 0; d < spec_.days; ++d) fillRows(d);
    // Up to the day after the period, whose ledger day holds the last day's seal.
    for (int d = 0; d <= spec_.days; ++d) {
      // The order of these three steps matters: writeLedgerDay(d) finishes the seal file of day d
      // - 1 and keeps its hash, which sealDay(d) then signs as the previous seal. Sealing first
      // would link to the seal of day d - 2.
      const std::string anchorBody = writeAnchor(d);
      writeLedgerDay(d, anchorBody);
      if (d < spec_.days) sealDay(d);
    }
    for (std::size_t j = 0; j < packs_.size(); ++j) writePack(j);

    Period p;
    // Noon two days after the last day, later than every signing time used. Three days from
    // 2025-01-01 give instant(4, 12 h), which is 2025-01-05T12:00:00Z.
    p.at = platform::FormatUTC(instant(spec_.days + 1, 12 * 3600));
    for (const Day& d : days_) p.days.push_back(d.text);
    p.files = folder_.files();
    return p;
  }

 private:
  std::string dayText(int d) const { return platform::FormatDay(platform::CivilFromDays(first_ + d)); }
  platform::Instant instant(int d, std::int64_t second) const {
    return platform::Instant{(first_ + d) * 86400 + second, 0};
  }
  // An unset dropDay is unequal to every d, so nothing is dropped then. The result is false for d
  // == days, which keeps the extra anchor out of the folder.
  bool written(int d) const { return d < spec_.days && spec_.dropDay != d; }

  void makeApprovals() {
    const int n = spec_.envelopes;
    const std::string year = dayText(0).substr(0, 4);
    for (int i = 0; i < n; ++i) {
      Approval a;
      // Spreads the approvals evenly in day order: 5 over 3 days land on days 0, 0, 1, 1, 2. As i
      // < n, the result stays below days; the product is 64-bit so that it cannot overflow.
      a.day = static_cast<int>(static_cast<std::int64_t>(i) * spec_.days / n);
      a.number = fmt::format("VLX-{}-{:06}", year, i + 1);
      // Picks at most four, spread over the list: indexes 0, 3, 6 and 8 of 9. Of 3, all are
      // proved.
      a.proved = i == 0 || i == n / 3 || i == 2 * n / 3 || i == n - 1;
      // From 08:00 plus at most 599 minutes, so 17:59 at the latest: the signing time stays within
      // the approval's day.
      const platform::Instant signedAt = instant(a.day, 8 * 3600 + (i % 600) * 60);
      const std::string media =
          random_.Bytes(spec_.mediaBytes ? *spec_.mediaBytes : static_cast<std::size_t>(random_.Between(64, 4096)));
      ManifestValues m;
      m.approvalNumber = a.number;
      m.authority = kAuthority;
      m.env = kEnv;
      m.sha256 = crypto::Sha256Hex(media);
      m.mediaSize = static_cast<std::int64_t>(media.size());
      m.validFrom = dayText(a.day);
      m.validUntil = kValidUntil;
      SignedDataSpec envelope;
      envelope.content = ManifestJSON(m);
      envelope.certs = {pki_.intermediate, pki_.approval};
      envelope.signers = {Signer{.cert = pki_.approval,
                                 .attrs = ApprovalAttrs({.signingTime = signedAt,
                                                         .approvalNumber = m.approvalNumber,
                                                         .authority = m.authority,
                                                         .env = m.env,
                                                         .expiry = AlmatyEndOfDay(m.validUntil)})}};
      // Random names: nothing but the digest and size pairs them.
      folder_.Write("approvals/" + random_.Name() + ".p7s", SignedData(envelope));
      folder_.Write("media/" + random_.Name() + ".bin", media);
      a.leaf.Kind = "issued";
      a.leaf.ApprovalNumber = a.number;
      // The hash of the manifest text, not of the signed envelope around it.
      a.leaf.ManifestSHA256 = crypto::Sha256Hex(envelope.content);
      a.leaf.SignedAt = platform::FormatUTC(signedAt);
      approvals_.push_back(std::move(a));
    }
  }

  // Each pack: one screen's two batches of its day, plays of one approval in
  // the 10:00 hour, received at noon.
  void planPacks() {
    const int n = spec_.packs;
    for (int j = 0; j < n; ++j) {
      Pack p;
      p.day = static_cast<int>(static_cast<std::int64_t>(j) * spec_.days / n);
      // Approvals are reused in turn when packs outnumber them: with 3 approvals, j = 3 takes the
      // first again. The empty check also keeps the modulo from dividing by zero.
      p.approval = approvals_.empty() ? kApprovalA : approvals_[j % approvals_.size()].number;
      const std::string day = dayText(p.day);
      for (int k = 0; k < 2; ++k) {
        PackBatch b;
        b.device = fmt::format("screen-{:04}", j + 1);
        b.seq = k + 1;
        b.day = day;
        platform::Instant received = instant(p.day, 12 * 3600 + j * 7 + k);
        // Whole microseconds, because the time travels as FormatMicros text that fillRows parses
        // back for the row. At most 999,999,000 ns, so it never reaches the next second.
        received.nanos = random_.Between(0, 999999) * 1000;
        b.receivedAt = pop::FormatMicros(received);
        b.plays = {{day + "T10:00:00Z", p.approval, random_.Between(1, 4)}};
        p.plays += b.plays[0].count;
        p.batches.push_back(std::move(b));
      }
      packs_.push_back(std::move(p));
    }
  }

  // The day's received batches: two of screens without a pack, then the
  // packs' own, numbered in that order.
  void fillRows(int d) {
    Day& day = days_[d];
    // These two rows also keep a day from being empty, which sealDay relies on when it takes
    // rows.size() - 1.
    for (int k = 0; k < 2; ++k) {
      platform::Instant received = instant(d, 6 * 3600 + k * 600);
      received.nanos = random_.Between(0, 999999) * 1000;
      day.rows.push_back({nextBatch_++, fmt::format("screen-9{:03}", k), d + 1, random_.Hex32(), received});
      day.records += random_.Between(20, 300);
    }
    for (Pack& p : packs_) {
      if (p.day != d) continue;
      for (PackBatch& b : p.batches) {
        // Writes the id back into the plan. With 3 days and 2 packs, day 0 gets ids 1 to 4 (3 and
        // 4 are the pack's), day 1 gets 5 to 8 and day 2 gets 9 and 10.
        b.id = nextBatch_++;
        const platform::Instant received = *platform::ParseRFC3339(b.receivedAt);
        day.rows.push_back({b.id, b.device, b.seq, crypto::Sha256Hex(PopBody(b.plays, b.seq)), received});
        day.records += b.plays[0].count;
      }
    }
  }

  // The anchor of day d (of the day after the period for d == days, which is
  // not written); returns its body.
  std::string writeAnchor(int d) {
    const std::int64_t events = random_.Between(50, 500);
    // A broken link takes an extra Hex32 from the stream, so later random values differ from those
    // of an unbroken run with the same seed.
    const std::string prev = spec_.breakLink == d ? random_.Hex32() : prevAnchorHash_;
    const std::string body =
        fmt::format(R"({{"v":1,"env":"{}","day":"{}","first_id":{},"last_id":{},"event_count":{},"head_hash":"{}",)"
                    R"("prev_anchor_hash":"{}"}})",
                    kEnv, dayText(d), nextEvent_, nextEvent_ + events - 1, events, random_.Hex32(), prev);
    // Keeps the id ranges adjoining: 120 events on the first day cover ids 1 to 120, and the next
    // day starts at 121.
    nextEvent_ += events;
    const std::string file = StatusDocument(body, pki_.status, instant(d + 1, 5 * 60));
    // Taken over the signed file, not the body, and for a dropped day too, so the next anchor
    // still names the one left out.
    prevAnchorHash_ = crypto::Sha256Hex(file);
    if (written(d)) folder_.Write("anchors/" + dayText(d) + ".p7s", file);
    return body;
  }

  void writeLedgerDay(int d, const std::string& anchorBody) {
    std::vector<ledger::Leaf> leaves;
    for (const Approval& a : approvals_)
      if (a.day == d) leaves.push_back(a.leaf);
    if (d > 0) {
      // The leaf times, 00:05 and 00:06, follow the signatures at 00:02 and 00:03. The same
      // seconds must be passed when the leaves are rebuilt below, or leafIndex finds no equal hash
      // and throws.
      leaves.push_back(sealLeaf(d, days_[d - 1].seal, 5 * 60));
      if (days_[d - 1].substitute) leaves.push_back(sealLeaf(d, *days_[d - 1].substitute, 6 * 60));
    }
    auto inputs = ledger::NewInputs(dayText(d), anchorBody, leaves);
    if (!inputs) throw std::runtime_error("ledger day " + dayText(d) + ": " + inputs.error().message());
    if (spec_.dropDay != d) {
      folder_.Write("ledger/" + dayText(d) + ".json", JsonText(ledger::InputsJSON(*inputs)) + "\n");
      folder_.Write("ledger/" + dayText(d) + ".ots",
                    ots_test::header(*platform::HexDecode(inputs->Digest)) + ots_test::bitcoin(kFirstBlock + d));
    }
    // Proofs are written even for a dropped day, whose inputs were computed all the same.
    for (const Approval& a : approvals_)
      if (a.day == d && a.proved)
        folder_.Write("proofs/" + random_.Name() + ".json",
                      JsonText(ledger::ProofJSON(ledger::ProofOf(*inputs, leafIndex(*inputs, a.leaf)))) + "\n");
    if (d == 0) return;

    Day& sealed = days_[d - 1];
    sealed.seal.record = SealLedgerRecord(*inputs, leafIndex(*inputs, sealLeaf(d, sealed.seal, 5 * 60)));
    if (sealed.substitute)
      sealed.substitute->record =
          SealLedgerRecord(*inputs, leafIndex(*inputs, sealLeaf(d, *sealed.substitute, 6 * 60)));
    const std::string file = SealFile(sealed.text, sealed.seal.body, sealed.seal.signedSeal, sealed.seal.record);
    // Only the regular seal enters the chain. A substitute gets a ledger record but no file under
    // seals/, and its hash is not passed on.
    prevSealHash_ = crypto::Sha256Hex(file);
    if (written(d - 1)) folder_.Write("seals/" + sealed.text + ".json", file);
  }

  ledger::Leaf sealLeaf(int ledgerDay, const SignedSeal& seal, std::int64_t second) const {
    ledger::Leaf l;
    l.Kind = "stats_seal";
    l.Subject = "stats:" + dayText(ledgerDay - 1);
    l.SHA256 = crypto::Sha256Hex(seal.content);
    l.Time = platform::FormatUTC(instant(ledgerDay, second));
    return l;
  }

  // Searches by hash, so callers need not know where NewInputs placed a leaf.
  static std::size_t leafIndex(const ledger::Inputs& inputs, const ledger::Leaf& leaf) {
    const std::string hash = leaf.Hash();
    for (std::size_t i = 0; i < inputs.Leaves.size(); ++i)
      if (inputs.Leaves[i].Hash() == hash) return i;
    throw std::logic_error("forge_period: a leaf is not in its ledger day");
  }

  // Both seals of a day share the rows, the root and the previous seal's hash; they differ in
  // record count and signing time. The day's batch proofs therefore fit either one.
  SignedSeal signSeal(int d, std::int64_t records, std::int64_t second) {
    const Day& day = days_[d];
    SignedSeal s;
    s.body = SealBody({.env = kEnv,
                       .day = day.text,
                       .batchCount = static_cast<std::int64_t>(day.rows.size()),
                       .recordCount = records,
                       .root = RowsRoot(day.rows),
                       .prevSealSHA256 = prevSealHash_});
    s.content = JsonText(s.body);
    s.signedSeal = StatusDocument(s.content, pki_.status, instant(d + 1, second));
    return s;
  }

  void sealDay(int d) {
    Day& day = days_[d];
    day.seal = signSeal(d, day.records, 2 * 60);
    if (spec_.substituteSeal == d) day.substitute = signSeal(d, day.records + 1, 3 * 60);
    // The proof of the day's last batch, a pack's when the day has one.
    if (written(d))
      folder_.Write("seals/" + day.text + "-batch.json",
                    JsonText(BatchProof(day.text, day.rows, day.rows.size() - 1)) + "\n");
  }

  void writePack(std::size_t j) {
    const Pack& plan = packs_[j];
    const Day& day = days_[plan.day];
    const SignedSeal& seal = day.substitute ? *day.substitute : day.seal;

    std::vector<std::string> hashes;
    for (const pop::BatchRow& r : day.rows) hashes.push_back(r.Hash());
    jcs::Map proofs;
    for (const PackBatch& b : plan.batches) {
      // A row is always found, since fillRows added one to this same day for each batch of the
      // plan.
      const auto at =
          std::find_if(day.rows.begin(), day.rows.end(), [&](const pop::BatchRow& r) { return r.ID == b.id; });
      const auto index = static_cast<std::size_t>(at - day.rows.begin());
      jcs::List path;
      for (const ledger::Step& s : ledger::PathOf(hashes, index)) path.push_back(ledger::StepJSON(s));
      proofs[std::to_string(b.id)] = jcs::Map{{"index", static_cast<std::int64_t>(index)}, {"path", std::move(path)}};
    }

    EvidencePack pack;
    pack.env = kEnv;
    pack.deviceKey = deviceKey_;
    pack.batches = plan.batches;
    pack.seals = {PackSeal{
        .day = day.text,
        .given = SealMembers{.signedSeal = seal.signedSeal,
                             .bodySHA256 = crypto::Sha256Hex(seal.content),
                             .root = RowsRoot(day.rows),
                             .proofs = JsonText(jcs::Map{{"v", 1}, {"day", day.text}, {"batches", std::move(proofs)}}),
                             .ledger = JsonText(seal.record),
                             .batchCount = static_cast<std::int64_t>(day.rows.size())}}};
    // Counts from 1, so pack 0 becomes R-1 in evidence-000001.zip.
    const auto accrual = static_cast<std::int64_t>(j + 1);
    pack.lines = {ImpressionLine({.accrual = accrual,
                                  .sourceRef = fmt::format("R-{}", accrual),
                                  .approval = plan.approval,
                                  .hour = day.text + "T10:00:00Z",
                                  .plays = plan.plays,
                                  .createdAt = platform::FormatUTC(instant(plan.day + 1, 0)),
                                  .periodStart = day.text,
                                  .periodEnd = day.text})};
    folder_.Write(fmt::format("packs/evidence-{:06}.zip", accrual), pack.Zip());
  }

  // Held by reference, so the spec must outlive the writer.
  const PeriodSpec& spec_;
  Folder folder_;
  Random random_;
  const TestPki& pki_;
  std::int64_t first_ = 0;
  // One device key signs every screen's batches: keys are few, signatures many.
  std::shared_ptr<EVP_PKEY> deviceKey_ = NewKey();
  std::vector<Approval> approvals_;
  std::vector<Pack> packs_;
  std::vector<Day> days_;
  std::int64_t nextBatch_ = 1;
  std::int64_t nextEvent_ = 1;
  // Member initialisers run in declaration order, so random_ must stay declared above these two,
  // which take the first draws of the stream.
  std::string prevAnchorHash_ = random_.Hex32();  // the anchor before the period
  std::string prevSealHash_ = random_.Hex32();    // the seal before the period
};

void checkSpec(const PeriodSpec& spec) {
  if (spec.days < 1 || spec.days > kMaxPeriodDays)
    throw std::invalid_argument(fmt::format("--days must be 1 to {}", kMaxPeriodDays));
  if (spec.packs < 0 || spec.envelopes < 0) throw std::invalid_argument("--packs and --envelopes must not be negative");
  for (const std::optional<int>& d : {spec.breakLink, spec.dropDay, spec.substituteSeal})
    if (d && (*d < 0 || *d >= spec.days)) throw std::invalid_argument("a fault day lies outside the period");
  if (spec.breakLink == 0) throw std::invalid_argument("the first day's anchor links to no anchor of the period");
  if (spec.substituteSeal) {
    bool packed = false;
    // Repeats the placement of planPacks and must change with it: 2 packs over 3 days fill days 0
    // and 1, so a substitute on day 2 is refused. Without packs the loop does not run and every
    // day is refused.
    for (int j = 0; j < spec.packs; ++j)
      packed = packed || static_cast<std::int64_t>(j) * spec.days / spec.packs == *spec.substituteSeal;
    if (!packed) throw std::invalid_argument("the day of --substitute-seal has no pack");
  }
}

}  // namespace

Period WritePeriod(const std::filesystem::path& out, const PeriodSpec& spec) {
  // Runs before anything is created, so a refused spec leaves no folder behind.
  checkSpec(spec);
  // Files of an earlier period would pass for this one's (a dropped day's among them).
  std::error_code ec;
  if (std::filesystem::exists(out, ec) && !std::filesystem::is_empty(out, ec))
    throw std::invalid_argument("the output folder is not empty");
  return PeriodWriter(out, spec).Write();
}

}  // namespace forge
