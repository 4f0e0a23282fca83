// UTF-8 decoding and encoding by the rules of Unicode's table of well-formed
// byte sequences (no overlongs, no surrogates, nothing above U+10FFFF).
//
//   std::size_t n; char32_t c = platform::utf8::Decode(text, pos, &n);  // n >= 1 always
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `pos` (which must be inside `text`). On a
// malformed sequence returns kReplacement and sets `*length` to the length of
// the maximal subpart that was read (at least 1), so that one replacement
// stands for one maximal invalid subsequence.
char32_t Decode(std::string_view text, std::size_t pos, std::size_t* length, bool* valid = nullptr);

// Appends the UTF-8 form of a Unicode scalar value.
void Append(std::string& out, char32_t c);

// True when the whole text is well-formed UTF-8.
bool IsValid(std::string_view text);

// The text with every malformed subsequence replaced by U+FFFD.
std::string Sanitize(std::string_view text);

// The text with every letter mapped to its upper-case form by Unicode's simple
// (one-to-one) case mapping; other characters stay as they are. Locale-free.
std::string ToUpper(std::string_view text);

// The simple upper-case mapping of one character.
char32_t ToUpper(char32_t c);

}  // namespace platform::utf8
