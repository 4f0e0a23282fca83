// The reader of a seal's proofs file.
#include "evidence/seals.h"

#include <gtest/gtest.h>

namespace evidence {
namespace {

// Syntax errors and decoding errors return through the same Status, so a test need not know which
// step failed.
platform::Status ReadProofs(std::string_view text, ProofFile& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  return DecodeProofFile(*doc, json::Where{"evidence.ProofFile"}, out);
}

// Field names ignore case and unknown ones such as "extra" are skipped, unlike in the manifest.
// Batch keys are kept as text, so "09" is not "9".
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

// Covers a wrong type at each depth: a scalar, the map, a nested path and the root.
TEST(ProofFile, WrongShapes) {
  for (const char* text : {R"({"v":"1"})", R"({"batches":[]})", R"({"batches":{"1":{"path":{}}}})", "[]"}) {
    ProofFile f;
    EXPECT_FALSE(ReadProofs(text, f)) << text;
  }
}

}  // namespace
}  // namespace evidence
