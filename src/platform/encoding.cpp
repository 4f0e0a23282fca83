/*
 * Converts bytes to and from hexadecimal and base64 text. The two base64 encoders share Encode and
 * differ in alphabet and padding; Base64StdDecode and Base64UrlDecode share Decode, each with its
 * own reverse table. Base64StdDecodeAt walks the input in place instead, since Decode copies the
 * symbols without line breaks and so loses their offsets. On bad input a decoder returns nullopt,
 * not the part decoded so far.
 */
#include "platform/encoding.h"

#include <array>
#include <cstdint>

namespace platform {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Maps a byte to its place in the alphabet, or -1: "+" gives 62 in the standard table and -1 in
// the URL one.
std::array<int, 256> Table(std::string_view alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

std::string Encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would otherwise extend its sign
    // over the bits of its neighbours.
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes are left over and give two or three symbols. Bytes 00 01 make v = 0x000100,
  // whose symbols 0, 0 and 4 read "AAE", then "=" if padded.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// Decodes groups of four symbols; `padded` demands "=" padding to a multiple of four.
std::optional<std::string> Decode(std::string_view text, const std::array<int, 256>& table, bool padded,
                                  bool skipNewlines) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (skipNewlines && (c == '\r' || c == '\n')) continue;
    symbols += c;
  }
  // At most two "=" are taken off. A third, as in "A===", stays among the symbols and fails the
  // table lookup.
  std::size_t pad = 0;
  if (padded) {
    if (symbols.size() % 4 != 0) return std::nullopt;
    while (pad < 2 && pad < symbols.size() && symbols[symbols.size() - 1 - pad] == '=') ++pad;
    symbols.resize(symbols.size() - pad);
  }
  // A single leftover symbol carries six bits, too few for a byte.
  if (symbols.size() % 4 == 1) return std::nullopt;
  if (padded && pad > 0 && symbols.size() % 4 != 4 - pad) return std::nullopt;
  std::string out;
  out.reserve(symbols.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : symbols) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Bits already written out shift off the top of the unsigned accumulator; only the lowest
    // `bits` bits still count. For "AAE" that count runs 6, 12 (a byte out, 4 left), 10 (a byte
    // out, 2 left).
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 15];
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.resize(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexNibble(hex[2 * i]);
    const int lo = HexNibble(hex[2 * i + 1]);
    // Checked before the shift, since HexNibble gives -1 for a character that is not a hex digit.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string Base64StdEncode(std::string_view bytes) { return Encode(bytes, kStdAlphabet, true); }
std::string Base64UrlEncode(std::string_view bytes) { return Encode(bytes, kUrlAlphabet, false); }

std::optional<std::string> Base64StdDecode(std::string_view text) {
  static const auto table = Table(kStdAlphabet);
  return Decode(text, table, true, true);
}

// Writes `*badOffset` only on failure; offsets count the line breaks in `src`.
std::optional<std::string> Base64StdDecodeAt(std::string_view src, std::size_t* badOffset) {
  static const auto table = Table(kStdAlphabet);
  const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
  const auto bad = [&](std::size_t at) -> std::optional<std::string> {
    *badOffset = at;
    return std::nullopt;
  };
  std::string out;
  out.reserve(src.size() / 4 * 3);
  std::size_t si = 0;
  // One quantum of four symbols at a time; padding ends the input.
  while (si < src.size()) {
    int vals[4];
    std::size_t j = 0;
    bool end = false;
    while (j < 4) {
      if (si == src.size()) {
        // Reached when only line breaks followed the last full quantum.
        if (j == 0) return out;
        // "AAAAAA" stops with si = 6 and j = 2 and reports 4, where the short quantum starts.
        return bad(si - j);  // a quantum cut short: padding is required
      }
      const char in = src[si++];
      const int v = table[static_cast<unsigned char>(in)];
      if (v >= 0) {
        vals[j++] = v;
        continue;
      }
      if (isBreak(in)) continue;
      // `si` is already past the character, hence the -1. Padding needs two symbols before it, the
      // fewest that make a byte.
      if (in != '=' || j < 2) return bad(si - 1);
      if (j == 2) {  // "==" expected; the first "=" is read
        while (si < src.size() && isBreak(src[si])) ++si;
        if (si == src.size()) return bad(src.size());
        // "AA=A" reports 2, the position of the lone "=".
        if (src[si] != '=') return bad(si - 1);
        ++si;
      }
      while (si < src.size() && isBreak(src[si])) ++si;
      if (si < src.size()) return bad(si);  // text after the padding
      end = true;
      break;
    }
    // Entries of `vals` from j on were not set, so zeros stand in for them. The j symbols give j -
    // 1 bytes.
    const std::uint32_t acc =
        (static_cast<std::uint32_t>(vals[0]) << 18) | (static_cast<std::uint32_t>(j > 1 ? vals[1] : 0) << 12) |
        (static_cast<std::uint32_t>(j > 2 ? vals[2] : 0) << 6) | static_cast<std::uint32_t>(j > 3 ? vals[3] : 0);
    out += static_cast<char>(acc >> 16);
    if (j > 2) out += static_cast<char>((acc >> 8) & 0xFF);
    if (j > 3) out += static_cast<char>(acc & 0xFF);
    if (end) return out;
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  static const auto table = Table(kUrlAlphabet);
  return Decode(text, table, false, false);
}

}  // namespace platform
