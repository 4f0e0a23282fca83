#include "evidence/driver.h"

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/quote.h"
#include "support/forge_zip.h"
#include "test_pki.h"

namespace evidence {
namespace {

constexpr std::int64_t H10 = 1714557600;  // 2024-05-01T10:00:00Z

std::string Q(std::string_view s) { return platform::Quote(s); }

// The signed-document, recount, root and seal operations, faked: a ".p7s"
// is "SIGNED\n" and the content; a body is lines of "<unix hour> <approval>
// <plays>"; the root names the row IDs; the seal check records its call.
struct Fakes {
  std::vector<std::int64_t> sealRows;
  bool sealsCalled = false;
  std::optional<Failure> sealFailure;

  packSeams seams() {
    packSeams s;
    s.verifyStatusDocument = [](std::string_view p7s, const pki::Pool&, platform::Instant) -> platform::Result<std::string> {
      if (!p7s.starts_with("SIGNED\n")) return platform::Fail("cms: not signed data");
      return std::string(p7s.substr(7));
    };
    s.recount = [](std::string_view body, const countContext&) -> platform::Result<playTotals> {
      playTotals totals;
      std::istringstream in{std::string(body)};
      std::int64_t hour, plays;
      std::string approval;
      while (in >> hour >> approval >> plays) totals[{{hour, 0}, approval}] += plays;
      return totals;
    };
    s.rootOf = [](const std::vector<batchRow>& rows) {
      std::string r = "root";
      for (const batchRow& row : rows) r += ":" + std::to_string(row.ID);
      return r;
    };
    s.checkSeals = [this](const reader&, const Manifest&, const std::vector<batchRow>& rows, const pki::Pool&,
                          platform::Instant, Result& result) -> Checked<void> {
      sealsCalled = true;
      for (const batchRow& r : rows) sealRows.push_back(r.ID);
      if (sealFailure) return std::unexpected(*sealFailure);
      ++result.Seals;
      result.Pending.push_back("seal 2024-05-01: no ledger proof in the pack yet");
      return {};
    };
    return s;
  }
};

// A pack: a bare device key, batches with their bodies, one impression line.
struct PackSpec {
  platform::EvpPkeyPtr key = testing::NewECKey();
  std::string keyPem = testing::PublicKeyPem(key.get());
  std::string ref = "spki:" + platform::Base64StdEncode(testing::PublicKeyDer(key.get()));
  std::string format = "velmo.evidence/1";
  std::string extraTop;      // raw JSON members added to the manifest
  std::string filesJson;     // the "files" list, raw JSON
  std::string root = "root:1:2";
  std::vector<std::string> batchesJson;
  std::vector<forge::ZipMember> bodies;
  std::string linesJson = "[]";

  void AddBatch(std::int64_t id, const std::string& body, bool inPack = true) {
    const std::string file = "batches/" + std::to_string(id) + ".txt";
    batchesJson.push_back(fmt::format(
        R"({{"id": {}, "device": "dev-1", "seq": {}, "sha256": {}, "received_at": "2024-05-01T12:00:00.000000Z",
            "day": "2024-05-01", "tier": "mtls", "structure": "S1", "cred_ref": {}, "signature": {}, "file": {},
            "contrib": [{{"hour": "2024-05-01T10:00:00Z", "approval": "A", "plays": 2}}]}})",
        id, id, Q(SumHex(body)), Q(ref), Q(testing::SignDevice(key.get(), body)), Q(file)));
    if (inPack) bodies.push_back(forge::Deflated(file, body));
  }

  PackSpec() {
    const std::string body = std::to_string(H10) + " A 2\n";
    AddBatch(1, body);
    AddBatch(2, body);
    filesJson = fmt::format(R"([{{"path": "keys/dev.pem", "sha256": {}, "bytes": {}}}])", Q(SumHex(keyPem)),
                            keyPem.size());
    linesJson = R"([{"accrual_id": 7, "kind": "impression", "source_ref": "R-1", "structure": "S1",
                     "created_at": "2024-05-02T00:00:00Z", "quantity_milli": 4000, "tariff_tiyn": 2500,
                     "amount_tiyn": 10, "model": "M",
                     "evidence": [{"approval": "A", "tier": "mtls", "plays": 4, "units_milli": 4000,
                                   "first_hour": "2024-05-01T10:00:00Z", "last_hour": "2024-05-01T10:00:00Z"}]}])";
  }

  std::string Manifest() const {
    std::string batches;
    for (const std::string& b : batchesJson) batches += (batches.empty() ? "" : ", ") + b;
    return fmt::format(
        R"({{"format": {}, "count_rule": "velmo.count/1", "billable_tiers": ["mtls"],
            "structures": [{{"code": "S1", "format": "F"}}], "models": [{{"code": "M", "default_milli": 1000}}],
            "lines": {}, "batches": [{}], "batches_root": {},
            "keys": [{{"ref": {}, "kind": "key", "device": "dev-1", "file": "keys/dev.pem"}}],
            "files": {}{}}})",
        Q(format), linesJson, batches, Q(root), Q(ref), filesJson, extraTop);
  }

  std::vector<forge::ZipMember> Members() const {
    const std::string m = Manifest();
    std::vector<forge::ZipMember> out = {forge::Stored("manifest.json", m), forge::Stored("manifest.p7s", "SIGNED\n" + m),
                                         forge::Stored("keys/dev.pem", keyPem)};
    out.insert(out.end(), bodies.begin(), bodies.end());
    return out;
  }
};

std::string WritePack(const std::vector<forge::ZipMember>& members, const std::string& name = "pack.zip") {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
  forge::WriteFile(path, forge::Zip(members));
  return path;
}

std::string Detail(const Checked<Result>& r) { return r ? "passed" : r.error().Error(); }

const platform::Instant kAt{1715000000, 0};

TEST(VerifyPack, PassingPack) {
  PackSpec spec;
  Fakes fakes;
  const std::string path = WritePack(spec.Members());
  Checked<Result> r = verifyPack(path, pki::Pool(), kAt, fakes.seams());
  ASSERT_TRUE(r) << Detail(r);
  EXPECT_EQ(r->Batches, 2);
  EXPECT_EQ(r->Plays, 4);
  EXPECT_EQ(r->Seals, 1);
  EXPECT_EQ(fakes.sealRows, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(r->Pending, std::vector<std::string>{"seal 2024-05-01: no ledger proof in the pack yet"});
  EXPECT_TRUE(r->Partial.empty());
  EXPECT_EQ(Summary(*r), "line 7  R-1  4 plays  4.000 units  0.10 KZT\n");
}

TEST(VerifyPack, FailuresInTheOrderOfTheChecks) {
  struct Case {
    std::string what;
    std::function<std::vector<forge::ZipMember>(PackSpec&)> make;
    std::string detail;
  };
  const Case cases[] = {
      {"no manifest",
       [](PackSpec& s) {
         auto m = s.Members();
         m.erase(m.begin());
         return m;
       },
       "BAD_MANIFEST: manifest.json is not in the pack"},
      {"no signature",
       [](PackSpec& s) {
         auto m = s.Members();
         m.erase(m.begin() + 1);
         return m;
       },
       "BAD_SIGNATURE: manifest.p7s is not in the pack"},
      {"unsigned, unknown format and more",
       [](PackSpec& s) {
         s.format = "velmo.evidence/2";
         auto m = s.Members();
         m[1].data = "garbage";
         return m;
       },
       "BAD_SIGNATURE: manifest.p7s: cms: not signed data"},
      {"a line feed added after signing",
       [](PackSpec& s) {
         auto m = s.Members();
         m[0].data += "\n";
         return m;
       },
       "BAD_SIGNATURE: manifest.json is not the manifest that was signed"},
      {"the later manifest.json is read",
       [](PackSpec& s) {
         auto m = s.Members();
         m.push_back(forge::Stored("manifest.json", "{}"));
         return m;
       },
       "BAD_SIGNATURE: manifest.json is not the manifest that was signed"},
      {"signed unknown format",
       [](PackSpec& s) {
         s.format = "velmo.evidence/2";
         s.extraTop = R"(, "unknown": 1)";
         return s.Members();
       },
       R"(UNKNOWN_FORMAT: unknown evidence format: format "velmo.evidence/2", this reader knows velmo.evidence/1)"},
      {"signed malformed manifest",
       [](PackSpec& s) {
         s.extraTop = R"(, "unknown": 1)";
         return s.Members();
       },
       R"(BAD_MANIFEST: manifest: json: unknown field "unknown")"},
      {"listed digest in capitals, before a credential problem",
       [](PackSpec& s) {
         std::string sum = SumHex(s.keyPem);
         for (char& c : sum) c = static_cast<char>(std::toupper(c));
         s.filesJson = fmt::format(R"([{{"path": "keys/dev.pem", "sha256": {}, "bytes": {}}}])", Q(sum), s.keyPem.size());
         s.ref = "spki:wrong";
         return s.Members();
       },
       "HASH_MISMATCH: keys/dev.pem does not match the manifest"},
      {"listed size one more",
       [](PackSpec& s) {
         s.filesJson = fmt::format(R"([{{"path": "keys/dev.pem", "sha256": {}, "bytes": {}}}])", Q(SumHex(s.keyPem)),
                                   s.keyPem.size() + 1);
         return s.Members();
       },
       "HASH_MISMATCH: keys/dev.pem does not match the manifest"},
      {"listed file missing",
       [](PackSpec& s) {
         s.filesJson = R"([{"path": "./keys/dev.pem", "sha256": "", "bytes": 0}])";
         return s.Members();
       },
       "HASH_MISMATCH: ./keys/dev.pem is not in the pack"},
      {"listed file too large",
       [](PackSpec& s) {
         s.filesJson = R"([{"path": "big", "sha256": "", "bytes": 67108865}])";
         auto m = s.Members();
         m.push_back(forge::Filled("big", 67108865));
         return m;
       },
       "HASH_MISMATCH: big is larger than 67108864 bytes"},
      {"credential before batches",
       [](PackSpec& s) {
         s.filesJson = "[]";
         auto m = s.Members();
         m[2].data = "no key";
         return m;
       },
       "UNKNOWN_CREDENTIAL: credential REF: keys/dev.pem holds no PEM block"},
      {"a batch body missing: the root check finds it",
       [](PackSpec& s) {
         s.AddBatch(3, "x", false);
         s.root = "root:1:2:3";
         return s.Members();
       },
       "ROOT_MISMATCH: the batches in the pack give root root:1:2, the manifest has root:1:2:3 (2 of 3 batches present)"},
      {"the root covers the present batches only",
       [](PackSpec& s) {
         s.AddBatch(3, "x", false);
         s.linesJson = "[]";
         return s.Members();
       },
       "passed"},
      {"lines after seals",
       [](PackSpec& s) {
         s.linesJson = R"([{"accrual_id": 9, "kind": "impression", "model": "nowhere"}])";
         return s.Members();
       },
       "BAD_MANIFEST: line 9 names the model \"nowhere\", which the manifest does not hold"},
  };
  for (const Case& c : cases) {
    PackSpec spec;
    Fakes fakes;
    const std::vector<forge::ZipMember> members = c.make(spec);
    std::string expected = c.detail;
    if (auto at = expected.find("REF"); at != std::string::npos) expected.replace(at, 3, spec.ref);
    EXPECT_EQ(Detail(verifyPack(WritePack(members), pki::Pool(), kAt, fakes.seams())), expected) << c.what;
  }
}

TEST(VerifyPack, NotAZipFile) {
  const std::filesystem::path dir = ::testing::TempDir();
  forge::WriteFile(dir / "plain.json", "{\"format\": \"velmo.evidence/1\"}");
  Fakes fakes;
  const std::string plain = (dir / "plain.json").string();
  EXPECT_EQ(Detail(verifyPack(plain, pki::Pool(), kAt, fakes.seams())),
            "BAD_MANIFEST: " + plain + " is not a zip file: Not a zip archive");
  const std::string missing = (dir / "missing.zip").string();
  EXPECT_EQ(Detail(verifyPack(missing, pki::Pool(), kAt, fakes.seams())),
            "BAD_MANIFEST: " + missing + " is not a zip file: No such file");
  EXPECT_FALSE(fakes.sealsCalled);
}

TEST(VerifyPack, SealFailureEndsTheRun) {
  PackSpec spec;
  Fakes fakes;
  fakes.sealFailure = Failure{"BAD_SIGNATURE", "seal 2024-05-01: manifest names it"};
  spec.linesJson = R"([{"accrual_id": 9, "kind": "impression", "model": "nowhere"}])";
  EXPECT_EQ(Detail(verifyPack(WritePack(spec.Members()), pki::Pool(), kAt, fakes.seams())),
            "BAD_SIGNATURE: seal 2024-05-01: manifest names it");
}

}  // namespace
}  // namespace evidence
