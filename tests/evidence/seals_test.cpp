// The readers of a seal's proofs file and ledger file.
#include "evidence/seals.h"

#include <gtest/gtest.h>

namespace evidence {
namespace {

platform::Status ReadProofs(std::string_view text, ProofFile& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  return DecodeProofFile(*doc, json::Where{"evidence.ProofFile"}, out);
}

TEST(ProofFile, KeysExactLaterWholeEntryWins) {
  ProofFile f;
  ASSERT_TRUE(ReadProofs(R"({"V":1,"DAY":"2024-05-01","extra":[1],"batches":{
      "7":{"index":3,"path":[{"side":"left","hash":"aa"}]},
      "7":{"index":4},
      "8":null,
      "09":{"Index":9}}})",
                         f));
  EXPECT_EQ(f.V, 1);
  EXPECT_EQ(f.Day, "2024-05-01");
  ASSERT_EQ(f.Batches.size(), 3u);
  EXPECT_EQ(f.Batches.at("7").Index, 4);
  EXPECT_TRUE(f.Batches.at("7").Path.empty());  // the later entry, not a merge
  EXPECT_EQ(f.Batches.at("8").Index, 0);
  EXPECT_EQ(f.Batches.at("09").Index, 9);
  EXPECT_FALSE(f.Batches.contains("9"));
}

TEST(ProofFile, WrongShapes) {
  for (const char* text : {R"({"v":"1"})", R"({"batches":[]})", R"({"batches":{"1":{"path":{}}}})", "[]"}) {
    ProofFile f;
    EXPECT_FALSE(ReadProofs(text, f)) << text;
  }
}

TEST(LedgerFile, NullOrAbsentProofIsPending) {
  for (const char* text : {R"({"day":"2024-05-02","proof":null})", R"({"day":"2024-05-02"})"}) {
    auto doc = json::Parse(text);
    ASSERT_TRUE(doc);
    ledgerFile l;
    ASSERT_TRUE(decodeLedgerFile(*doc, json::Where{"evidence.ledgerFile"}, l)) << text;
    EXPECT_FALSE(l.Proof.has_value()) << text;
  }
  auto doc = json::Parse(R"({"Proof":{"day":"2024-05-02","leaf":{"kind":"stats_seal"}}})");
  ASSERT_TRUE(doc);
  ledgerFile l;
  ASSERT_TRUE(decodeLedgerFile(*doc, json::Where{"evidence.ledgerFile"}, l));
  ASSERT_TRUE(l.Proof.has_value());
  EXPECT_EQ(l.Proof->Leaf.Kind, "stats_seal");
}

}  // namespace
}  // namespace evidence
