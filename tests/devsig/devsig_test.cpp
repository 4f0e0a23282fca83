#include "devsig/devsig.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "crypto/openssl.h"
#include "json/json.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "support/forge_keys.h"
#include "support/vectors.h"

namespace devsig {
namespace {

crypto::EvpPkeyPtr KeyFromDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return crypto::EvpPkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

std::optional<json::Value> Member(const json::Value& v, std::string_view name) {
  for (const json::Member& m : v.members())
    if (m.name == name) return m.value;
  return std::nullopt;
}

// Runs every Wycheproof ECDSA P-256 / SHA-256 test in its P1363 form: the
// signature goes in as URL-safe base64 without padding, and Verify must be
// true exactly for the valid ones.
TEST(Verify, WycheproofP1363Vectors) {
  const std::string text = support::ReadVector("wycheproof-ecdsa-p256-p1363/ecdsa_secp256r1_sha256_p1363_test.json");
  ASSERT_FALSE(text.empty());
  platform::Result<json::Document> doc = json::Parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  int valid = 0, invalid = 0;
  for (const json::Value& group : Member(*doc, "testGroups")->items()) {
    crypto::EvpPkeyPtr key = KeyFromDer(platform::HexDecode(Member(group, "publicKeyDer")->text()).value());
    ASSERT_TRUE(key);
    for (const json::Value& test : Member(group, "tests")->items()) {
      const std::string msg = platform::HexDecode(Member(test, "msg")->text()).value();
      const std::string sig = platform::HexDecode(Member(test, "sig")->text()).value();
      const std::string result = Member(test, "result")->text();
      const bool expected = result == "valid";
      (expected ? valid : invalid)++;
      EXPECT_EQ(Verify(key.get(), msg, platform::Base64UrlEncode(sig)), expected)
          << "tcId " << Member(test, "tcId")->text() << ": " << Member(test, "comment")->text();
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
  }
  EXPECT_EQ(valid, 173);
  EXPECT_EQ(invalid, 89);
}

// A fresh P-256 key and a signature of "body" in the device's form.
struct Signed {
  std::shared_ptr<EVP_PKEY> key;
  std::string raw;  // r || s
};

Signed SignBody(std::string_view body) {
  Signed out{forge::NewKey(), ""};
  out.raw = forge::DeviceSignatureBytes(out.key.get(), body);
  return out;
}

TEST(Verify, SignatureTextRules) {
  const std::string body = "{\"device\":\"dev-1\",\"plays\":[]}";
  // A signature whose text uses a character where the two alphabets differ.
  Signed s = SignBody(body);
  while (platform::Base64UrlEncode(s.raw).find_first_of("-_") == std::string::npos) s = SignBody(body);
  const std::string text = platform::Base64UrlEncode(s.raw);
  ASSERT_EQ(text.size(), 86u);
  EXPECT_TRUE(Verify(s.key.get(), body, text));
  // Line breaks inside the text are skipped.
  EXPECT_TRUE(Verify(s.key.get(), body, text.substr(0, 40) + "\r\n" + text.substr(40) + "\n"));
  // Padding, other characters, the standard alphabet where it differs.
  EXPECT_FALSE(Verify(s.key.get(), body, text + "=="));
  EXPECT_FALSE(Verify(s.key.get(), body, " " + text));
  EXPECT_FALSE(Verify(s.key.get(), body, text.substr(0, 40) + "\t" + text.substr(40)));
  std::string standard = text;
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  ASSERT_NE(standard, text);
  EXPECT_FALSE(Verify(s.key.get(), body, standard));
  // Wrong lengths: 63 and 65 bytes.
  EXPECT_FALSE(Verify(s.key.get(), body, platform::Base64UrlEncode(s.raw.substr(0, 63))));
  EXPECT_FALSE(Verify(s.key.get(), body, platform::Base64UrlEncode(s.raw + '\0')));
  EXPECT_FALSE(Verify(s.key.get(), body, platform::Base64UrlEncode(std::string(1, '\0') + s.raw)));
  EXPECT_FALSE(Verify(s.key.get(), body, ""));
  // Another body, another key, no key.
  EXPECT_FALSE(Verify(s.key.get(), body + " ", text));
  Signed other = SignBody(body);
  EXPECT_FALSE(Verify(other.key.get(), body, text));
  EXPECT_FALSE(Verify(nullptr, body, text));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Verify, NonECKeyIsFalse) {
  crypto::EvpPkeyPtr rsa(EVP_RSA_gen(1024));
  ASSERT_TRUE(rsa);
  EXPECT_FALSE(Verify(rsa.get(), "x", std::string(86, 'A')));
  crypto::EvpPkeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(ed);
  EXPECT_FALSE(Verify(ed.get(), "x", std::string(86, 'A')));
}

}  // namespace
}  // namespace devsig
