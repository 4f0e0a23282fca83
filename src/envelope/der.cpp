/*
 * Reads and writes single DER elements and converts object identifiers between dotted text and
 * octets. Read cuts one element off the front of a view, so calling it until the view is empty
 * walks a list, and calling it on an element's content goes one level down. Nothing is copied on
 * reading: an Element points into the input, which must outlive it. Wrap and Primitive build the
 * other way, from the inside out, since Length needs the finished content's size.
 */
#include "envelope/der.h"

#include <charconv>
#include <vector>

namespace envelope::der {

// `in` moves only at the very end, so after an error it still starts at the element that could not
// be read.
platform::Result<Element> Read(std::string_view& in) {
  const std::string_view start = in;
  std::size_t pos = 0;
  if (in.size() < 2) return platform::Fail("asn1: syntax error: data truncated");
  const auto id = static_cast<std::uint8_t>(in[pos++]);
  Element e;
  e.cls = id & 0xc0;
  e.constructed = (id & 0x20) != 0;
  e.tag = id & 0x1f;
  if (e.tag == 0x1f) {
    // High tag number form: base-128 digits, most significant first.
    std::uint32_t tag = 0;
    for (int digits = 0;; ++digits) {
      if (pos >= in.size()) return platform::Fail("asn1: syntax error: data truncated");
      // Four digits give at most 28 bits, so the shift below cannot overflow the 32-bit tag. For
      // example, 0x81 0x00 gives 1 * 128 + 0 = 128.
      if (digits == 4) return platform::Fail("asn1: structure error: base 128 integer too large");
      const auto b = static_cast<std::uint8_t>(in[pos++]);
      if (digits == 0 && b == 0x80) return platform::Fail("asn1: structure error: integer is not minimally encoded");
      tag = (tag << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    // Tags below 31 fit in the identifier octet, so DER allows them no second, longer spelling.
    if (tag < 31) return platform::Fail("asn1: structure error: non-minimal tag");
    e.tag = tag;
  }
  if (pos >= in.size()) return platform::Fail("asn1: syntax error: data truncated");
  const auto first = static_cast<std::uint8_t>(in[pos++]);
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    // The low seven bits count the length octets that follow: 0x82 0x01 0x00 means two octets and
    // a length of 256.
    const int count = first & 0x7f;
    if (count == 0) return platform::Fail("asn1: syntax error: indefinite length found (not DER)");
    if (count > 4) return platform::Fail("asn1: structure error: length too large");
    for (int i = 0; i < count; ++i) {
      if (pos >= in.size()) return platform::Fail("asn1: syntax error: data truncated");
      const auto b = static_cast<std::uint8_t>(in[pos++]);
      if (i == 0 && b == 0) return platform::Fail("asn1: structure error: superfluous leading zeros in length");
      length = (length << 8) | b;
    }
    if (length < 0x80) return platform::Fail("asn1: structure error: non-minimal length");
  }
  // Comparing with what is left, rather than adding pos to length, keeps a huge length from
  // wrapping around.
  if (length > in.size() - pos) return platform::Fail("asn1: syntax error: data truncated");
  e.content = in.substr(pos, length);
  e.full = start.substr(0, pos + length);
  in.remove_prefix(pos + length);
  return e;
}

std::string Length(std::size_t n) {
  std::string out;
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return out;
  }
  std::string digits;
  // Puts the octets in front one by one, lowest first, so they end up most significant first
  // without leading zeros: 300 becomes 0x01 0x2c, and the result is 0x82 0x01 0x2c.
  for (std::size_t v = n; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(0x80 | digits.size()));
  return out + digits;
}

std::string Wrap(std::uint8_t cls, std::uint32_t tag, std::string_view content) {
  std::string out;
  // The mask cuts larger tags silently, so the caller must keep to the limit. Universal 16 gives
  // 0x30 and context-specific 0 gives 0xa0.
  out.push_back(static_cast<char>(cls | 0x20 | (tag & 0x1f)));
  out += Length(content.size());
  out.append(content);
  return out;
}

std::string Primitive(std::uint32_t tag, std::string_view content) {
  std::string out;
  out.push_back(static_cast<char>(tag & 0x1f));
  out += Length(content.size());
  out.append(content);
  return out;
}

namespace {

void appendBase128(std::string& out, std::uint64_t v) {
  // A 64-bit value has at most ten groups of seven bits.
  char buf[10];
  int n = 0;
  // The body runs once even for zero, which must still produce one octet. Groups are collected
  // lowest first and written in reverse, with the high bit on all but the last: 113549 gives 0x86
  // 0xf7 0x0d.
  do {
    buf[n++] = static_cast<char>(v & 0x7f);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(static_cast<char>(buf[--n] | 0x80));
  out.push_back(buf[0]);
}

}  // namespace

platform::Result<std::string> ObjectIdentifier(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::string_view rest = dotted;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // An empty part catches leading, trailing and doubled dots. The cap on v leaves room for
    // adding 40 times the first arc below without overflow.
    if (part.empty() || ec != std::errc() || p != part.data() + part.size() || v > (UINT64_MAX >> 8))
      return platform::Fail("asn1: invalid object identifier " + std::string(dotted));
    arcs.push_back(v);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
    return platform::Fail("asn1: invalid object identifier " + std::string(dotted));
  std::string content;
  // The first two arcs share one number: 1.2 becomes 1 * 40 + 2 = 42, or 0x2a. The second arc must
  // stay below 40 under 0 and 1 for this to be reversible.
  appendBase128(content, arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) appendBase128(content, arcs[i]);
  return Primitive(6, content);
}

platform::Result<std::string> DottedOID(std::string_view content) {
  if (content.empty()) return platform::Fail("asn1: syntax error: zero length OBJECT IDENTIFIER");
  std::string out;
  std::uint64_t v = 0;
  bool first = true;
  bool fresh = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(content[i]);
    if (fresh && b == 0x80) return platform::Fail("asn1: structure error: base 128 integer not minimally encoded");
    // Tested before the shift, which would otherwise push the top bits out unnoticed.
    if (v > (UINT64_MAX >> 7)) return platform::Fail("asn1: structure error: base 128 integer too large");
    v = (v << 7) | (b & 0x7f);
    fresh = false;
    if (b & 0x80) {
      if (i + 1 == content.size()) return platform::Fail("asn1: syntax error: truncated base 128 integer");
      continue;
    }
    if (first) {
      // Undoes the joining of the first two arcs: 42 gives 1.2, while anything from 80 up belongs
      // to arc 2, so 120 gives 2.40.
      const std::uint64_t top = v < 80 ? v / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(v - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
    fresh = true;
  }
  return out;
}

}  // namespace envelope::der
