// Reading the service's 200 reply: lenient names, the signer fields handed
// on, and the decoder's messages for replies of the wrong shape.
#include "ncanode/reply.h"

#include <gtest/gtest.h>

namespace {

// An unknown member such as extra is skipped whatever it nests. The serial and the issuer come
// from the first certificate alone, so the second one with serial FF must leave no trace.
TEST(ReplyTest, SignerFieldsAreTakenFromTheFirstCertificateAndTheTimestamp) {
  auto r = ncanode::ParseReply(R"({"valid": true, "extra": [1, {"x": null}], "signers": [
      {"status": "VALID", "subIndication": "", "message": "fine", "adesLevel": "BASELINE_T",
       "certificates": [{"serialNumber": "0A1bC2", "issuer": {"commonName": "НУЦ РК", "country": "KZ"}},
                        {"serialNumber": "FF", "issuer": {"commonName": "second"}}],
       "tsp": {"genTime": "2025-03-01T06:00:00.123456789999+05:00", "serialNumber": "1"}}]} )");
  // The streamed part runs only when the check fails, so error() is not asked of a good result.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Valid);
  ASSERT_EQ(r->Signers.size(), 1u);
  const ncanode::Signer& s = r->Signers[0];
  EXPECT_EQ(s.Status, "VALID");
  EXPECT_EQ(s.SubIndication, "");
  EXPECT_EQ(s.Message, "fine");
  EXPECT_EQ(s.Level, "BASELINE_T");
  // The serial is folded to lower case on the way in, so callers can compare it as text.
  EXPECT_EQ(s.Serial, "0a1bc2");
  EXPECT_EQ(s.IssuerCN, "НУЦ РК");
  ASSERT_TRUE(s.TimestampTime);
  // 06:00 at +05:00 is 01:00 UTC, which is 1740787200 + 3600 seconds. Of the twelve fraction
  // digits the first nine become nanoseconds and the rest is dropped; rounding would give
  // 123456790.
  EXPECT_EQ(*s.TimestampTime, (platform::Instant{1740790800, 123456789}));
}

// Names are folded before duplicates are settled, so VALID and Valid are one member and the value
// read last stands: false, then true, gives true.
TEST(ReplyTest, NamesMatchInAnyCaseAndTheLaterDuplicateWins) {
  auto r = ncanode::ParseReply(R"({"VALID": false, "Valid": true, "SIGNERS": [
      {"Status": "INDETERMINATE", "SUBINDICATION": "X", "subindication": "CERT_REVOKED",
       "ADESLEVEL": "B", "Message": "m", "Certificates": [{"SERIALNUMBER": "AB", "Issuer": {"COMMONNAME": "ca"}}]}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Valid);
  ASSERT_EQ(r->Signers.size(), 1u);
  EXPECT_EQ(r->Signers[0].Status, "INDETERMINATE");
  EXPECT_EQ(r->Signers[0].SubIndication, "CERT_REVOKED");
  EXPECT_EQ(r->Signers[0].Level, "B");
  EXPECT_EQ(r->Signers[0].Serial, "ab");
  EXPECT_EQ(r->Signers[0].IssuerCN, "ca");
}

TEST(ReplyTest, MissingPartsLeaveFieldsEmpty) {
  // No certificates, an empty list, a null or absent or unparseable timestamp.
  auto r = ncanode::ParseReply(R"({"signers": [
      {"status": "VALID"},
      {"certificates": [], "tsp": null},
      {"certificates": null, "tsp": {}},
      {"tsp": {"genTime": "2025-03-01 06:00:00Z"}},
      {"tsp": {"genTime": "2025-03-01T06:00:00Z"}, "certificates": [{"issuer": null}]}]})");
  ASSERT_TRUE(r) << r.error().message();
  // The reply has no valid member, and the flag must then read as false.
  EXPECT_FALSE(r->Valid);
  ASSERT_EQ(r->Signers.size(), 5u);
  for (const ncanode::Signer& s : r->Signers) {
    EXPECT_EQ(s.Serial, "");
    EXPECT_EQ(s.IssuerCN, "");
  }
  // The entry at index 3 writes a space for the T in genTime. Such text only leaves the time
  // unset, while a genTime that is not a string refuses the whole reply.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(r->Signers[i].TimestampTime) << i;
  ASSERT_TRUE(r->Signers[4].TimestampTime);
  // 06:00 UTC is 1740787200 + 21600 seconds. The null issuer beside it does not disturb the
  // timestamp.
  EXPECT_EQ(r->Signers[4].TimestampTime->seconds, 1740808800);

  // A top-level null counts as an empty reply, not an error, and blanks around it are allowed.
  auto null_reply = ncanode::ParseReply(" null ");
  ASSERT_TRUE(null_reply) << null_reply.error().message();
  EXPECT_TRUE(null_reply->Signers.empty());
}

TEST(ReplyTest, RepliesOfTheWrongShapeAreRefused) {
  struct Case {
    std::string body;
    std::string message;
  };
  // The path in a message joins member names with dots and leaves out array positions: a bad
  // genTime in the first signer is signers.tsp.genTime.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"valid\": true} x", "invalid character 'x' after top-level value"},
      {"[]", "json: verifyReply: expected an object, found an array"},
      {R"({"valid": "yes"})", "json: member \"valid\" of verifyReply: expected true or false, found a string"},
      {R"({"signers": {}})", "json: member \"signers\" of verifyReply: expected an object, found an object"},
      {R"({"signers": [7]})", "json: member \"signers\" of signerReply: expected an object, found a number"},
      {R"({"signers": [{"status": 1}]})",
       "json: member \"signers.status\" of signerReply: expected a string, found a number"},
      {R"({"signers": [{"tsp": {"genTime": 5}}]})",
       "json: member \"signers.tsp.genTime\" of tspReply: expected a string, found a number"},
      {R"({"signers": [{"certificates": [{"issuer": {"commonName": []}}]}]})",
       "json: member \"signers.certificates.issuer.commonName\" of issuerReply: expected a string, found an array"},
  };
  for (const Case& c : cases) {
    auto r = ncanode::ParseReply(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.message) << c.body;
  }
}

TEST(ReplyTest, ParseTime) {
  EXPECT_EQ(ncanode::parseTime("2025-03-01T00:00:00Z"), (platform::Instant{1740787200, 0}));
  EXPECT_EQ(ncanode::parseTime("2025-03-01T05:00:00.5+05:00"), (platform::Instant{1740787200, 500000000}));
  // The fraction is 1.9 nanoseconds, and cutting it after nine digits leaves 1.
  EXPECT_EQ(ncanode::parseTime("2025-03-01T00:00:00.0000000019Z"), (platform::Instant{1740787200, 1}));
  // A time needs its zone, a real calendar date, at least one digit after the point and a colon in
  // the offset.
  for (const char* bad : {"", "2025-03-01", "2025-03-01T00:00:00", "2025-02-30T00:00:00Z", "2025-03-01T00:00:00.Z",
                          "2025-03-01T00:00:00+0500"})
    EXPECT_FALSE(ncanode::parseTime(bad)) << bad;
}

}  // namespace
