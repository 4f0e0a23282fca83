/*
 * Turns a single DER element from a signed attribute into text or raw octets. Both readers first
 * pass the element through one shared shape check, then decide by its tag number; a failure at
 * either stage gives none, without a reason.
 */
#include "envelope/strings.h"

#include "envelope/der.h"
#include "platform/utf8.h"

namespace envelope {

namespace {

bool printableChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\'' ||
         c == '(' || c == ')' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' ||
         c == '?';
}

std::optional<der::Element> single(std::string_view element) {
  std::string_view rest = element;
  auto e = der::Read(rest);
  // Octets left after the element make it invalid, as do constructed encodings and classes other
  // than universal, so the callers can compare bare tag numbers.
  if (!e || !rest.empty() || e->cls != der::kUniversal || e->constructed) return std::nullopt;
  return *e;
}

}  // namespace

std::optional<std::string> characterString(std::string_view element) {
  const auto e = single(element);
  if (!e) return std::nullopt;
  const std::string_view s = e->content;
  switch (e->tag) {
    case 12:  // UTF8String
      if (!platform::utf8::IsValid(s)) return std::nullopt;
      return std::string(s);
    case 19:  // PrintableString
      // Empty content passes this loop and yields an empty string, which is distinct from none.
      for (unsigned char c : s)
        if (!printableChar(c)) return std::nullopt;
      return std::string(s);
    case 22:  // IA5String
      for (unsigned char c : s)
        if (c > 0x7f) return std::nullopt;
      return std::string(s);
    case 18:  // NumericString
      for (unsigned char c : s)
        if (!(c == ' ' || (c >= '0' && c <= '9'))) return std::nullopt;
      return std::string(s);
    case 20:  // T61String
    case 27:  // GeneralString
      return std::string(s);
    case 30: {  // BMPString: UCS-2, big-endian
      if (s.size() % 2 != 0) return std::nullopt;
      std::string out;
      for (std::size_t i = 0; i < s.size(); i += 2) {
        // The casts keep octets above 0x7f from being sign-extended. For example, 0x20 0xAC gives
        // 0x2000 | 0xAC = 0x20AC, the euro sign.
        const char32_t c = (static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]);
        // Surrogates are not characters in UCS-2, so pairs are refused rather than combined.
        if (c >= 0xd800 && c <= 0xdfff) return std::nullopt;
        platform::utf8::Append(out, c);
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> octetString(std::string_view element) {
  const auto e = single(element);
  if (!e || e->tag != 4) return std::nullopt;
  return std::string(e->content);
}

}  // namespace envelope
