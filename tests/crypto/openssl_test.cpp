// The OpenSSL helpers: ASN.1 times as instants, DER into bytes, and the
// error queue left empty after a failure that is already an answer.
#include "crypto/openssl.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

namespace crypto {
namespace {

// Puts the text in as raw string data and sets the type by hand. ASN1_STRING_set does not check
// the format, so unreadable times such as "garbage" can be built too.
Asn1TimePtr timeOf(int type, const char* text) {
  Asn1TimePtr t(ASN1_TIME_new());
  EXPECT_TRUE(t && ASN1_STRING_set(t.get(), text, -1) == 1);
  t->type = type;
  return t;
}

TEST(OpenSSL, InstantOfAsn1Times) {
  struct Case {
    int type;
    const char* text;
    std::optional<std::int64_t> seconds;  // nullopt: unreadable
  };
  // The second and fourth rows are one second apart, 2524607999 and 2524608000, and meet at the
  // turn to 2050, where certificates change from UTCTime to GeneralizedTime.
  for (const Case& c : std::vector<Case>{
           {V_ASN1_UTCTIME, "250301120000Z", 1740830400},
           {V_ASN1_UTCTIME, "491231235959Z", 2524607999},  // two-digit years below 50 are 20xx
           {V_ASN1_UTCTIME, "500101000000Z", -631152000},  // and from 50 on, 19xx
           {V_ASN1_GENERALIZEDTIME, "20500101000000Z", 2524608000},
           {V_ASN1_UTCTIME, "251301120000Z", std::nullopt},  // month 13
           {V_ASN1_GENERALIZEDTIME, "garbage", std::nullopt},
       }) {
    const Asn1TimePtr t = timeOf(c.type, c.text);
    const std::optional<Instant> got = InstantOf(t.get());
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, (Instant{*c.seconds, 0})) << c.text;
    }
    EXPECT_EQ(ERR_peek_error(), 0u) << c.text;
  }
  EXPECT_FALSE(InstantOf(nullptr));
}

TEST(OpenSSL, DerOfReturnsBytesOrTheDrainedQueue) {
  // The final 1 makes OBJ_txt2obj take the dotted form only, not names.
  const Asn1ObjectPtr oid(OBJ_txt2obj("1.2.840.113549.1.9.4", 1));
  Result<std::string> der = DerOf(oid.get(), i2d_ASN1_OBJECT);
  ASSERT_TRUE(der);
  // Tag 06, length 09 and nine content bytes make 11. The first content byte joins two arcs: 1 *
  // 40 + 2 = 42, or 0x2a.
  EXPECT_EQ(*der, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04", 11));

  const Result<std::string> none = DerOf(static_cast<const ASN1_OBJECT*>(nullptr), i2d_ASN1_OBJECT);
  ASSERT_FALSE(none);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpenSSL, TakeReasonNamesTheFirstErrorAndEmptiesTheQueue) {
  // The sequence announces three content bytes and two follow, so parsing fails.
  const std::string garbage = "\x30\x03\x02\x01";
  const auto* p = reinterpret_cast<const unsigned char*>(garbage.data());
  const X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(garbage.size())));
  ASSERT_FALSE(cert);
  // Without an error queued here, the check for an emptied queue below would prove nothing.
  ASSERT_NE(ERR_peek_error(), 0u);
  const std::string reason = TakeOpenSSLReason();
  EXPECT_NE(reason.find(": "), std::string::npos) << reason;
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TakeOpenSSLReason(), "");
}

}  // namespace
}  // namespace crypto
