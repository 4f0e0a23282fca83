/*
 * Pins the exact bytes a leaf is hashed from. Canonical picks one of two sets of members by kind
 * and writes a single time, Hash is the SHA-256 of that text, and published moves the time to the
 * member its kind uses. Any change to these bytes changes the leaf hashes, and with them the
 * Merkle roots built from them.
 */
#include "ledger/leaf.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "jcs/jcs.h"

namespace {

using ledger::Leaf;

std::string canon(const Leaf& l) {
  auto c = l.Canonical();
  return c ? *c : "error: " + c.error().message();
}

TEST(LeafCanonical, FormsByKind) {
  struct Case {
    const char* name;
    Leaf leaf;
    std::string want;
  };
  // Only issued and revoked take the approval form; other kinds, unknown ones included, take the
  // subject form. Members of the unused form are dropped, while empty ones of the chosen form stay
  // as "". The time joins the filled time members, "A" and "B" to "AB", unless At is set, which
  // replaces them.
  const Case cases[] = {
      {"issued ignores subject members",
       Leaf{.Kind = "issued",
            .ApprovalNumber = "VA-1",
            .ManifestSHA256 = "m",
            .Subject = "s",
            .SHA256 = "h",
            .SignedAt = "T1"},
       R"({"approval_number":"VA-1","kind":"issued","manifest_sha256":"m","signed_at":"T1"})"},
      {"revoked with its time under signed_at",
       Leaf{.Kind = "revoked", .ApprovalNumber = "VA-1", .ManifestSHA256 = "m", .SignedAt = "T2"},
       R"({"approval_number":"VA-1","kind":"revoked","manifest_sha256":"m","revoked_at":"T2"})"},
      {"both times are concatenated",
       Leaf{.Kind = "issued", .ApprovalNumber = "VA-1", .ManifestSHA256 = "m", .SignedAt = "A", .Time = "B"},
       R"({"approval_number":"VA-1","kind":"issued","manifest_sha256":"m","signed_at":"AB"})"},
      {"subject form ignores approval members",
       Leaf{.Kind = "stats_seal",
            .ApprovalNumber = "VA-1",
            .ManifestSHA256 = "m",
            .Subject = "stats:2024-01-05",
            .SHA256 = "h",
            .Time = "T3"},
       R"({"at":"T3","kind":"stats_seal","sha256":"h","subject":"stats:2024-01-05"})"},
      {"empty stats seal keeps four members", Leaf{.Kind = "stats_seal"},
       R"({"at":"","kind":"stats_seal","sha256":"","subject":""})"},
      {"unknown kind takes the subject form", Leaf{.Kind = "future", .Subject = "x", .RevokedAt = "T"},
       R"({"at":"T","kind":"future","sha256":"","subject":"x"})"},
      {"kind is matched exactly", Leaf{.Kind = "Issued", .ApprovalNumber = "VA-1", .SignedAt = "T"},
       R"({"at":"T","kind":"Issued","sha256":"","subject":""})"},
      {"At overrides the time members",
       Leaf{.Kind = "issued", .ApprovalNumber = "VA-1", .At = "NOW", .SignedAt = "T1", .RevokedAt = "T2"},
       R"({"approval_number":"VA-1","kind":"issued","manifest_sha256":"","signed_at":"NOW"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon(c.leaf), c.want) << c.name;
}

TEST(LeafCanonical, SameBytesAsMarshalOfTheMap) {
  // Covers quotes and backslashes, control characters, and UTF-8 of two and four bytes. The length
  // 3 is needed because the text starts with a NUL, where a plain C string would end.
  const std::string texts[] = {"", "VA-1", "a\"b\\c", std::string("\0\x1f\n", 3), "\xC3\xA9\xF0\x9F\x98\x80", "</x>"};
  for (const char* kind : {"issued", "revoked", "stats_seal", "other"}) {
    for (const std::string& t : texts) {
      // The suffixes give the members different values, so a value written under the wrong name
      // shows.
      const Leaf l{.Kind = kind,
                   .ApprovalNumber = t,
                   .ManifestSHA256 = t + "m",
                   .Subject = t + "s",
                   .SHA256 = t + "h",
                   .SignedAt = t + "T"};
      jcs::Map m;
      if (l.hasSubject()) {
        m = {{"at", t + "T"}, {"kind", kind}, {"sha256", t + "h"}, {"subject", t + "s"}};
      } else {
        m = {{"approval_number", t},
             {"kind", kind},
             {"manifest_sha256", t + "m"},
             {std::string(kind) == "revoked" ? "revoked_at" : "signed_at", t + "T"}};
      }
      EXPECT_EQ(canon(l), *jcs::Marshal(jcs::Value(m))) << kind << " " << t;
    }
  }
}

TEST(LeafHash, IsSha256OfTheCanonicalBytes) {
  const Leaf l{.Kind = "issued", .ApprovalNumber = "VA-2024-000123", .ManifestSHA256 = "ab", .SignedAt = "T"};
  const std::string want =
      crypto::Sha256(R"({"approval_number":"VA-2024-000123","kind":"issued","manifest_sha256":"ab","signed_at":"T"})");
  EXPECT_EQ(l.Hash(), want);

  Leaf other = l;
  other.Subject = "ignored";
  other.SHA256 = "ignored";
  EXPECT_EQ(other.Hash(), want);

  // A leaf carrying two times matches neither single time.
  Leaf both = l;
  both.Time = "U";
  Leaf onlyAt = l;
  // Without this the time would be "TU", the same as in both, instead of "U" alone.
  onlyAt.SignedAt.clear();
  onlyAt.Time = "U";
  EXPECT_NE(both.Hash(), want);
  EXPECT_NE(both.Hash(), onlyAt.Hash());
}

TEST(LeafHash, InvalidUtf8GivesZeroBytes) {
  // The byte 0xFF cannot occur in UTF-8, so there is no canonical text. Hash has no way to return
  // an error and gives 32 zero bytes; the reason comes only from Canonical.
  const Leaf l{.Kind = "issued", .ApprovalNumber = "VA-\xFF"};
  EXPECT_EQ(canon(l), "error: jcs: string is not valid UTF-8");
  EXPECT_EQ(l.Hash(), std::string(32, '\0'));
}

TEST(LeafPublished, MovesTheTimeToTheKindsMember) {
  Leaf inspection{.Kind = "inspection", .SignedAt = "T"};
  // At has to be filled first, because published takes the time from At and empties the other time
  // members. The last case below skips this step and loses its time.
  inspection.At = inspection.when();
  const Leaf p = inspection.published();
  EXPECT_EQ(p.Time, "T");
  EXPECT_EQ(p.SignedAt, "");
  EXPECT_EQ(p.RevokedAt, "");
  EXPECT_EQ(p.At, "T");

  Leaf revoked{.Kind = "revoked", .SignedAt = "A", .Time = "B"};
  revoked.At = revoked.when();
  const Leaf r = revoked.published();
  EXPECT_EQ(r.RevokedAt, "AB");
  EXPECT_EQ(r.SignedAt, "");
  EXPECT_EQ(r.Time, "");

  // Without At the time members are simply emptied.
  const Leaf issued = Leaf{.Kind = "issued", .SignedAt = "T"}.published();
  EXPECT_EQ(issued.SignedAt, "");
  EXPECT_EQ(issued.when(), "");
}

TEST(LeafKinds, TableAndSubjects) {
  EXPECT_EQ(ledger::kindVersion("issued"), 1);
  EXPECT_EQ(ledger::kindVersion("revoked"), 1);
  EXPECT_EQ(ledger::kindVersion("stats_seal"), 2);
  for (const char* k : {"report_certificate", "sample_commit", "inspection", "open_data"})
    EXPECT_EQ(ledger::kindVersion(k), 3) << k;
  // Kinds are matched exactly, and an unknown one gives no version rather than a default.
  // hasSubject still answers true for it.
  EXPECT_EQ(ledger::kindVersion("ISSUED"), std::nullopt);
  EXPECT_EQ(ledger::kindVersion(""), std::nullopt);

  EXPECT_FALSE(Leaf{.Kind = "issued"}.hasSubject());
  EXPECT_FALSE(Leaf{.Kind = "revoked"}.hasSubject());
  EXPECT_TRUE(Leaf{.Kind = "stats_seal"}.hasSubject());
  EXPECT_TRUE(Leaf{.Kind = "whatever"}.hasSubject());
  EXPECT_TRUE(Leaf{.Kind = ""}.hasSubject());
}

}  // namespace
