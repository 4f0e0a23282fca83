// A small DER reader and writer for the raw elements of signed-data files.
//
// The outer view of an envelope must be rebuilt from the file's own octets,
// so this works on spans of the input rather than on parsed structures:
//
//   std::string_view rest = file;
//   VV_ASSIGN_OR_RETURN(der::Element e, der::Read(rest));  // rest now follows e
//   std::string seq = der::Wrap(der::kUniversal, 16, e.full);
//
// Only definite lengths in their minimal form are accepted; an indefinite
// length (BER) is refused, so nothing re-encoded from a file can change form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace envelope::der {

inline constexpr std::uint8_t kUniversal = 0x00;
inline constexpr std::uint8_t kContextSpecific = 0x80;

struct Element {
  std::uint8_t cls = 0;   // the class bits: 0x00, 0x40, 0x80 or 0xc0
  std::uint32_t tag = 0;  // the tag number
  bool constructed = false;
  std::string_view content;  // the content octets
  std::string_view full;     // identifier, length and content, as in the input
};

// Reads one element from the front of `in` and advances `in` past it.
// Errors: "asn1: ..." texts naming what is wrong.
platform::Result<Element> Read(std::string_view& in);

// The DER length octets of a content of `n` octets.
std::string Length(std::size_t n);

// One constructed element: class bits, the constructed bit and a tag number
// below 31, then the minimal length and the content.
std::string Wrap(std::uint8_t cls, std::uint32_t tag, std::string_view content);

// One primitive element of a universal type.
std::string Primitive(std::uint32_t tag, std::string_view content);

// The DER of an OBJECT IDENTIFIER from its dotted text ("1.2.840.113549.1.7.2").
// Errors on a text that is not a valid identifier.
platform::Result<std::string> ObjectIdentifier(std::string_view dotted);

// The dotted text of an OBJECT IDENTIFIER's content octets, or an error.
platform::Result<std::string> DottedOID(std::string_view content);

}  // namespace envelope::der
