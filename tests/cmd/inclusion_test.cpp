// velmo-verify inclusion, run as users run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jcs/jcs.h"
#include "ledger/encode.h"
#include "ledger/inputs.h"
#include "support/run_binary.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using ledger::Leaf;
using support::RunBinary;

// Runs the inclusion command against proofs cut from one four-leaf ledger day and compares
// standard output, standard error and exit status in full. The fixture builds the day once; each
// test then writes a proof of one leaf, often edited, and hands its path to the binary. Three
// outcomes recur: 0 with an OK line, 2 with BAD_PROOF and a reason, and 64 with only a message for
// a bad command line or an unreadable file.
const std::string kUsage = support::kUsage;

struct Want {
  std::string out;
  std::string err;
  int status;
};

// Puts the subcommand name in front of args, so callers list only the options. The comparisons are
// non-fatal, so one run can report a wrong output and a wrong status together.
void expectRun(const std::vector<std::string>& args, const Want& want) {
  std::vector<std::string> all = {"inclusion"};
  all.insert(all.end(), args.begin(), args.end());
  const support::RunResult r = RunBinary(VELMO_BINARY, all);
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(r.err, want.err);
  EXPECT_EQ(r.status, want.status);
}

// The kind decides where the time goes: RevokedAt for revoked, SignedAt for the rest. Converting
// kind to a string makes the comparison one of text, not of pointers.
Leaf approvalLeaf(const char* kind, std::string number, std::string at) {
  Leaf l;
  l.Kind = kind;
  l.ApprovalNumber = std::move(number);
  l.ManifestSHA256 = std::string(64, 'a');
  (std::string(kind) == "revoked" ? l.RevokedAt : l.SignedAt) = std::move(at);
  return l;
}

// The directory and the ledger inputs are shared by the whole suite, so tests must not change
// inputs_ and should give their files distinct names.
class InclusionCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(support::TempPath("inclusion"));
    fs::create_directories(*dir_);
    // The seal has no approval number, which is why a proof of it is later reported as being for
    // an empty name.
    Leaf seal;
    seal.Kind = "stats_seal";
    seal.Subject = "stats:2024-01-04";
    seal.SHA256 = std::string(64, 'c');
    seal.Time = "2024-01-05T00:05:00Z";
    // The leaves are given here in another order than the canonical one: the seal is third in this
    // list but has index 0 in a proof.
    auto in = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05"})",
                                {approvalLeaf("issued", "VA-2024-000123", "2024-01-05T10:00:00Z"),
                                 approvalLeaf("revoked", "VA-2024-000077", "2024-01-05T11:00:00Z"), seal,
                                 approvalLeaf("issued", "VA-\xC3\x89\xD0\x96-9", "2024-01-05T12:00:00Z")});
    ASSERT_TRUE(in);
    // A heap copy is kept because in ends with this function, while the tests need the inputs
    // until teardown.
    inputs_ = new ledger::Inputs(*in);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete inputs_;
  }

  // Writes the proof of leaf `index` (canonical order: seal, 000123, 000077,
  // ЕЖ-9), edited by `edit`, and returns its path.
  static std::string proofFile(const std::string& name, std::size_t index, void (*edit)(ledger::Proof&) = nullptr) {
    ledger::Proof p = ledger::ProofOf(*inputs_, index);
    // The edit comes after the proof is computed and nothing is recomputed, so a changed field
    // disagrees with the hashes around it.
    if (edit) edit(p);
    auto text = jcs::Marshal(ledger::ProofJSON(p));
    EXPECT_TRUE(text) << text.error().message();
    // The function returns a value, so a fatal assertion cannot be used; on failure an empty file
    // is written instead of dereferencing text.
    return writeFile(name, text ? *text : "");
  }

  static std::string writeFile(const std::string& name, const std::string& text) {
    const fs::path path = *dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the binary opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  static std::string digest() { return inputs_->Digest; }

  static fs::path* dir_;
  static ledger::Inputs* inputs_;
};

fs::path* InclusionCommand::dir_ = nullptr;
ledger::Inputs* InclusionCommand::inputs_ = nullptr;

TEST_F(InclusionCommand, ValidProofs) {
  // Index 1 is printed as leaf 2, since places count from one.
  const std::string issued = proofFile("issued.json", 1);
  expectRun({"--proof", issued, "--approval", "VA-2024-000123"},
            {"OK VA-2024-000123 issued, leaf 2 of 4 on 2024-01-05, digest " + digest() + "\n", "", 0});
  // Small letters are upper-cased before the comparison; options in either order.
  expectRun({"--approval", "va-2024-000123", "--proof", issued},
            {"OK VA-2024-000123 issued, leaf 2 of 4 on 2024-01-05, digest " + digest() + "\n", "", 0});
  // A revoked leaf proves the event, and is reported as such.
  expectRun({"--proof", proofFile("revoked.json", 2), "--approval", "VA-2024-000077"},
            {"OK VA-2024-000077 revoked, leaf 3 of 4 on 2024-01-05, digest " + digest() + "\n", "", 0});
  // Unicode upper-casing, not ASCII only: é -> É, ж -> Ж.
  expectRun({"--proof", proofFile("cyrillic.json", 3), "--approval", "va-\xC3\xA9\xD0\xB6-9"},
            {"OK VA-\xC3\x89\xD0\x96-9 issued, leaf 4 of 4 on 2024-01-05, digest " + digest() + "\n", "", 0});
}

TEST_F(InclusionCommand, PlaceCountAndDayAreTheFilesOwn) {
  // Only the index, the count and the day change; the leaf, path and digest stay as computed. The
  // run still answers OK and repeats the three values from the file, with index 0 shown as leaf 1.
  const std::string p = proofFile("restated.json", 1, [](ledger::Proof& pr) {
    pr.Index = 0;
    pr.LeafCount = 17;
    pr.Day = "2030-12-31";
  });
  expectRun({"--proof", p, "--approval", "VA-2024-000123"},
            {"OK VA-2024-000123 issued, leaf 1 of 17 on 2030-12-31, digest " + digest() + "\n", "", 0});
  // The largest index a file can hold; its place is printed without overflow.
  auto text = jcs::Marshal(ledger::ProofJSON(ledger::ProofOf(*inputs_, 1)));
  ASSERT_TRUE(text);
  std::string json = *text;
  // The comma in the pattern ensures that the whole number is 1, not the first digit of a longer
  // one. The pattern is 10 characters long, which is the length replaced below.
  const auto at = json.find("\"index\":1,");
  ASSERT_NE(at, std::string::npos);
  json.replace(at, 10, "\"index\":9223372036854775807,");
  const std::string big = writeFile("big-index.json", json);
  // The index is 2^63 - 1, so its place, 2^63, no longer fits a signed 64-bit integer.
  expectRun(
      {"--proof", big, "--approval", "VA-2024-000123"},
      {"OK VA-2024-000123 issued, leaf 9223372036854775808 of 4 on 2024-01-05, digest " + digest() + "\n", "", 0});
}

TEST_F(InclusionCommand, BadProofs) {
  expectRun({"--proof", proofFile("seal.json", 0), "--approval", "VA-2024-000123"},
            {"BAD_PROOF\n", "the proof is for , not VA-2024-000123\n", 2});
  const std::string issued = proofFile("issued.json", 1);
  expectRun({"--proof", issued, "--approval", "VA-2024-000124"},
            {"BAD_PROOF\n", "the proof is for VA-2024-000123, not VA-2024-000124\n", 2});
  // The kind changes but leaf_sha256 was taken from the issued leaf, so hashing the leaf again
  // gives another value.
  expectRun({"--proof", proofFile("bad-leaf.json", 1, [](ledger::Proof& p) { p.Leaf.Kind = "revoked"; }), "--approval",
             "VA-2024-000123"},
            {"BAD_PROOF\n", "leaf_sha256 does not match the leaf\n", 2});
  // Without its last step the path ends at a hash other than the root.
  expectRun({"--proof", proofFile("bad-path.json", 1, [](ledger::Proof& p) { p.Path.pop_back(); }), "--approval",
             "VA-2024-000123"},
            {"BAD_PROOF\n", "the path does not lead to merkle_root\n", 2});
  // 64 zeros have the form of a digest, so the file is read normally and fails only at the
  // comparison.
  expectRun({"--proof", proofFile("bad-digest.json", 1, [](ledger::Proof& p) { p.Digest = std::string(64, '0'); }),
             "--approval", "VA-2024-000123"},
            {"BAD_PROOF\n", "digest does not match the anchor and the root\n", 2});
}

TEST_F(InclusionCommand, CommandLine) {
  const std::string issued = proofFile("issued.json", 1);
  const Want usage{"", kUsage, 64};
  // Pins the length of the shared text, so an accidental change to the constant shows up here even
  // if the binary changed with it.
  EXPECT_EQ(kUsage.size(), 554u);  // 553 bytes and the line feed
  expectRun({}, usage);
  expectRun({"--proof", issued}, usage);                    // the approval is missing
  expectRun({"--proof", issued, "--approval"}, usage);      // a name without a value
  expectRun({"--proof", issued, "--approval", ""}, usage);  // an empty value
  expectRun({"--proof", "", "--approval", "VA-2024-000123"}, usage);
  expectRun({issued, "--approval", "VA-2024-000123"}, usage);  // a bare file name
  expectRun({"--proof", issued, "--approval", "VA-2024-000123", "extra"}, usage);
  expectRun({"--proof", issued, "--approval", "VA-2024-000123", "--day", "2024-01-05"}, usage);
  expectRun({"--Proof", issued, "--approval", "VA-2024-000123"}, usage);
  // The later of two equal options wins.
  expectRun({"--proof", "/nonexistent/first.json", "--approval", "VA-2024-000123", "--proof", issued},
            {"OK VA-2024-000123 issued, leaf 2 of 4 on 2024-01-05, digest " + digest() + "\n", "", 0});
  // The later, empty value replaces the good one, and an empty value is a usage error.
  expectRun({"--proof", issued, "--approval", "VA-2024-000123", "--approval", ""}, usage);
  // A value may begin with "--": here the proof path is the text --approval.
  expectRun({"--proof", "--approval", "--approval", "X"},
            {"", "velmo-verify: open --approval: no such file or directory\n", 64});
}

TEST_F(InclusionCommand, ProofFileReading) {
  const std::string missing = (*dir_ / "missing.json").string();
  expectRun({"--proof", missing, "--approval", "VA-2024-000123"},
            {"", "velmo-verify: open " + missing + ": no such file or directory\n", 64});

  auto text = jcs::Marshal(ledger::ProofJSON(ledger::ProofOf(*inputs_, 1)));
  ASSERT_TRUE(text);
  const std::string good = *text;
  // The next case cuts off the last character and appends a comma and a brace, which gives a
  // trailing comma only if that character is the closing brace.
  ASSERT_EQ(good.back(), '}');
  const std::string ok = "OK VA-2024-000123 issued, leaf 2 of 4 on 2024-01-05, digest " + digest() + "\n";

  const std::string comma = writeFile("comma.json", good.substr(0, good.size() - 1) + ",}");
  expectRun(
      {"--proof", comma, "--approval", "VA-2024-000123"},
      {"", "velmo-verify: " + comma + ": invalid character '}' looking for beginning of object key string\n", 64});
  // The first document is a valid proof on its own, so this shows that the reader goes on past it
  // and refuses what follows.
  const std::string twice = writeFile("twice.json", good + "\n" + good);
  expectRun({"--proof", twice, "--approval", "VA-2024-000123"},
            {"", "velmo-verify: " + twice + ": invalid character '{' after top-level value\n", 64});
  const std::string wrongType = writeFile("type.json", R"({"index": "1"})");
  expectRun(
      {"--proof", wrongType, "--approval", "VA-2024-000123"},
      {"", "velmo-verify: " + wrongType + ": json: member \"index\" of Proof: expected an integer, found a string\n",
       64});
  const std::string scalar = writeFile("scalar.json", "\"proof\"");
  expectRun({"--proof", scalar, "--approval", "VA-2024-000123"},
            {"", "velmo-verify: " + scalar + ": json: Proof: expected an object, found a string\n", 64});

  // Unknown members are ignored; member names match without regard to case;
  // white space around the document is fine.
  std::string relaxed = good;
  // Position 1 is just after the opening brace; the trailing comma joins the new member to the
  // existing ones.
  relaxed.insert(1, "\"comment\":{\"any\":[1,2.5,null]},");
  for (const char* key : {"\"digest\"", "\"leaf_sha256\"", "\"approval_number\""}) {
    const auto at = relaxed.find(key);
    ASSERT_NE(at, std::string::npos);
    // Upper-cases just the name, stopping at its closing quote, so the values stay intact. The
    // cast to unsigned char is needed because toupper is undefined for negative values other than
    // EOF.
    for (std::size_t i = at + 1; relaxed[i] != '"'; ++i)
      relaxed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(relaxed[i])));
  }
  const std::string relaxedFile = writeFile("relaxed.json", "\n " + relaxed + "\n\n");
  expectRun({"--proof", relaxedFile, "--approval", "VA-2024-000123"}, {ok, "", 0});
}

}  // namespace
