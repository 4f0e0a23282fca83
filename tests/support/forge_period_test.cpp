// The period forge as a program: every artefact of a small period passes its
// own command at the instant the forge prints, the days link as an audit
// across days reads them, and each fault flag makes its fault while every
// single command still passes (none of them can see a fault across days).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive/zip.h"
#include "crypto/digest.h"
#include "platform/encoding.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using support::RunBinary;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The first group of `pattern` in `text`, or "".
std::string find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

std::vector<fs::path> filesIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

struct Period {
  support::Scratch scratch;
  fs::path dir = scratch.dir() / "out";
  std::string printed;
  std::string at;
  std::string roots() const { return (dir / "roots.pem").string(); }
  fs::path anchor(const std::string& day) const { return dir / "anchors" / (day + ".p7s"); }
  fs::path seal(const std::string& day) const { return dir / "seals" / (day + ".json"); }
};

// A period of three days from 2025-01-01, two packs (on the first and second
// day), three envelopes.
void forgePeriod(Period& p, const std::vector<std::string>& faults = {}) {
  std::vector<std::string> args = {p.dir.string(), "--days", "3", "--packs", "2", "--envelopes", "3", "--seed", "7"};
  args.insert(args.end(), faults.begin(), faults.end());
  const support::RunResult r = RunBinary(VELMO_FORGE, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  p.printed = r.out;
  p.at = find(r.out, R"re("at": "([^"]+)")re");
}

// Runs one command and expects it to pass; returns its standard output.
std::string passes(const std::vector<std::string>& args) {
  const support::RunResult r = RunBinary(VELMO_BINARY, args);
  EXPECT_EQ(r.status, 0) << fmt::format("{}\n{}{}", fmt::join(args, " "), r.out, r.err);
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string previousAnchor(const Period& p, const std::string& day) {
  return find(passes({"anchor", p.anchor(day).string(), "--ca", p.roots(), "--at", p.at}),
              "previous anchor ([0-9a-f]+)");
}

// Whether the pack's seal member holds the same bytes as the published seal of its day.
bool carriesPublishedSeal(const fs::path& pack, const Period& p) {
  auto zip = archive::ZipArchive::Open(pack.string());
  EXPECT_TRUE(zip.has_value());
  for (std::uint64_t i = 0; zip && i < zip->Count(); ++i) {
    const std::string name = zip->Name(i).value_or("");
    if (!name.starts_with("seals/") || !name.ends_with(".p7s")) continue;
    const std::string day = fs::path(name).stem().string();
    const std::string published = find(readFile(p.seal(day)), R"re("signature":"([^"]+)")re");
    return zip->ReadAtMost(i, 1 << 20).value_or("") == platform::Base64StdDecode(published).value_or("x");
  }
  ADD_FAILURE() << pack << " holds no seal";
  return false;
}

void expectEveryArtefactPasses(const Period& p) {
  const std::string roots = p.roots();
  for (const fs::path& f : filesIn(p.dir / "anchors", ".p7s"))
    passes({"anchor", f.string(), "--ca", roots, "--at", p.at});
  for (const fs::path& f : filesIn(p.dir / "ledger", ".json")) {
    fs::path ots = f;
    ots.replace_extension(".ots");
    passes({"ledger", "--day", f.stem().string(), "--ots", ots.string(), "--inputs", f.string()});
  }
  for (const fs::path& f : filesIn(p.dir / "seals", ".json")) {
    if (f.stem().string().ends_with("-batch")) continue;
    const fs::path proof = f.parent_path() / (f.stem().string() + "-batch.json");
    const std::string out = passes({"seal", f.string(), "--ca", roots, "--at", p.at, "--batch-proof", proof.string()});
    EXPECT_NE(out.find("is in the seal"), std::string::npos) << out;
  }
  for (const fs::path& f : filesIn(p.dir / "packs", ".zip"))
    passes({"evidence", f.string(), "--ca", roots, "--at", p.at});
  for (const fs::path& f : filesIn(p.dir / "proofs", ".json"))
    passes({"inclusion", "--proof", f.string(), "--approval", find(readFile(f), R"re("approval_number":"([^"]+)")re")});
  // Each envelope passes with exactly one of the media files, found by trying them all.
  const std::vector<fs::path> media = filesIn(p.dir / "media", ".bin");
  for (const fs::path& envelope : filesIn(p.dir / "approvals", ".p7s")) {
    int paired = 0;
    for (const fs::path& m : media)
      paired += RunBinary(VELMO_BINARY, {m.string(), envelope.string(), "--roots", roots, "--at", p.at}).status == 0;
    EXPECT_EQ(paired, 1) << envelope;
  }
}

TEST(PeriodForge, EveryArtefactPassesAndTheDaysLink) {
  Period p;
  forgePeriod(p);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(p.dir)) files += e.is_regular_file();
  EXPECT_EQ(p.printed, fmt::format(R"({{"at": "2025-01-05T12:00:00Z", "roots": "roots.pem", )"
                                   R"("days": ["2025-01-01", "2025-01-02", "2025-01-03"], "files": {}}})"
                                   "\n",
                                   files));
  EXPECT_EQ(filesIn(p.dir / "media", ".bin").size(), 3u);
  EXPECT_EQ(filesIn(p.dir / "packs", ".zip").size(), 2u);
  // The seal of the last day is a leaf of the ledger day after the period.
  EXPECT_TRUE(fs::exists(p.dir / "ledger" / "2025-01-04.json"));
  expectEveryArtefactPasses(p);

  const std::vector<std::string> days = {"2025-01-01", "2025-01-02", "2025-01-03"};
  for (std::size_t d = 1; d < days.size(); ++d) {
    EXPECT_EQ(previousAnchor(p, days[d]), crypto::Sha256Hex(readFile(p.anchor(days[d - 1])))) << days[d];
    const std::string sealOut = passes({"seal", p.seal(days[d]).string(), "--ca", p.roots(), "--at", p.at});
    EXPECT_EQ(find(sealOut, "previous seal ([0-9a-f]+)"), crypto::Sha256Hex(readFile(p.seal(days[d - 1])))) << days[d];
  }
  const std::string firstIds = passes({"anchor", p.anchor(days[1]).string(), "--ca", p.roots(), "--at", p.at});
  const std::string lastIds = passes({"anchor", p.anchor(days[0]).string(), "--ca", p.roots(), "--at", p.at});
  EXPECT_EQ(std::stoll(find(firstIds, "ids ([0-9]+) to")), std::stoll(find(lastIds, "ids [0-9]+ to ([0-9]+)")) + 1);
  for (const fs::path& pack : filesIn(p.dir / "packs", ".zip")) EXPECT_TRUE(carriesPublishedSeal(pack, p)) << pack;
}

TEST(PeriodForge, FaultFlagsMakeFaultsNoSingleCommandSees) {
  Period p;
  forgePeriod(p, {"--break-link", "2", "--drop-day", "2025-01-03", "--substitute-seal", "1"});
  expectEveryArtefactPasses(p);

  EXPECT_NE(previousAnchor(p, "2025-01-02"), crypto::Sha256Hex(readFile(p.anchor("2025-01-01"))));
  for (const fs::path& gone : {p.anchor("2025-01-03"), p.seal("2025-01-03"), p.dir / "ledger" / "2025-01-03.json",
                               p.dir / "ledger" / "2025-01-03.ots"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(p.dir / "ledger" / "2025-01-04.json"));
  // The pack of the first day carries another seal of that day; the second day's its published one.
  EXPECT_FALSE(carriesPublishedSeal(p.dir / "packs" / "evidence-000001.zip", p));
  EXPECT_TRUE(carriesPublishedSeal(p.dir / "packs" / "evidence-000002.zip", p));
}

TEST(PeriodForge, RefusesWhatItCannotMake) {
  support::Scratch scratch;
  const std::string out = scratch.path("out");
  scratch.write("earlier", "");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {scratch.dir().string(), "--days", "3", "--packs", "2", "--envelopes", "1"},
           {out, "--days", "3", "--packs", "2"},
           {out, "--days", "0", "--packs", "2", "--envelopes", "1"},
           {out, "--days", "3", "--packs", "2", "--envelopes", "1", "--drop-day", "4"},
           {out, "--days", "3", "--packs", "2", "--envelopes", "1", "--break-link", "1"},
           {out, "--days", "3", "--packs", "2", "--envelopes", "1", "--substitute-seal", "2025-01-03"},
           {out, "--days", "3", "--packs", "x", "--envelopes", "1"}}) {
    const support::RunResult r = RunBinary(VELMO_FORGE, args);
    EXPECT_EQ(r.status, 64) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_NE(r.err.find("usage: velmo_forge_period"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
