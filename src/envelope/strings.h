// Reading ASN.1 character strings from signed attributes.
//
//   std::optional<std::string> s = envelope::characterString(valueDer);
//
// Any of UTF8String, PrintableString, IA5String, NumericString, T61String,
// GeneralString and BMPString is read as text; a value whose octets break
// its type's alphabet counts as undecodable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace envelope {

// The text of one DER character-string element, or none.
std::optional<std::string> characterString(std::string_view element);

// The content of one DER OCTET STRING element, or none.
std::optional<std::string> octetString(std::string_view element);

}  // namespace envelope
