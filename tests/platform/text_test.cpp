/*
 * Pins the text helpers byte for byte: quoting for messages, upper-casing of UTF-8, and the hex
 * and Base64 codecs. Inputs are written as byte escapes so that the expected results do not depend
 * on how the source is encoded.
 */
#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace {

TEST(Quote, EscapesLikeTheMessageFormats) {
  EXPECT_EQ(platform::Quote(""), "\"\"");
  EXPECT_EQ(platform::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(platform::Quote("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\"");
  EXPECT_EQ(platform::Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  // The literal is split because a hex escape takes every hex digit that follows, so the a would
  // be read as part of it.
  EXPECT_EQ(platform::Quote("\xFF"
                            "a"),
            "\"\\xffa\"");
  EXPECT_EQ(platform::Quote("\xC3\xA9\xD0\xB6"), "\"\xC3\xA9\xD0\xB6\"");  // é ж as themselves
  EXPECT_EQ(platform::Quote("\xC2\xA0"), "\"\\u00a0\"");                   // no-break space
  EXPECT_EQ(platform::Quote("\xE2\x80\xA8"), "\"\\u2028\"");
  EXPECT_EQ(platform::Quote("\xF3\xA0\x80\x81"), "\"\\U000e0001\"");
}

TEST(Utf8, UpperCaseIsPerCharacterAndLocaleFree) {
  EXPECT_EQ(platform::utf8::ToUpper("va-2024-000123"), "VA-2024-000123");
  EXPECT_EQ(platform::utf8::ToUpper("\xC3\xA9\xD0\xB6"), "\xC3\x89\xD0\x96");  // é ж -> É Ж
  EXPECT_EQ(platform::utf8::ToUpper("\xC3\x9F"), "\xC3\x9F");                  // ß has no one-letter capital
  EXPECT_EQ(platform::utf8::ToUpper("\xC4\xB1"), "I");                         // dotless i
  EXPECT_EQ(platform::utf8::ToUpper("\xE1\xBE\xB3"), "\xE1\xBE\xBC");          // alpha with iota subscript
}

TEST(Encoding, HexAndBase64) {
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(platform::HexEncode(std::string("\x00\xAB", 2)), "00ab");
  EXPECT_EQ(platform::HexDecode("00AB"), std::string("\x00\xAB", 2));
  EXPECT_FALSE(platform::HexDecode("abc"));
  EXPECT_FALSE(platform::HexDecode("zz"));
  EXPECT_EQ(platform::Base64StdDecode("aGk=\r\n"), "hi");
  EXPECT_FALSE(platform::Base64StdDecode("aGk"));
  EXPECT_FALSE(platform::Base64StdDecode("a=Gk"));
  // The characters stand for 62, 63 and 60, that is 111110 111111 111100; the first sixteen bits
  // are FB FF and the last two are dropped.
  EXPECT_EQ(platform::Base64UrlDecode("-_8"), "\xFB\xFF");
  EXPECT_FALSE(platform::Base64UrlDecode("-_8="));
  EXPECT_FALSE(platform::Base64UrlDecode("+/8"));
  EXPECT_EQ(platform::Base64UrlEncode("\xFB\xFF"), "-_8");
  EXPECT_EQ(platform::Base64StdEncode("hi"), "aGk=");
}

}  // namespace
