// Double-quoted text with escapes, the "%q" of our message formats.
//
//   Quote("a\"b\n") == "\"a\\\"b\\n\""
//
// `"` and `\` are escaped; \a \b \f \n \r \t \v stand for their control
// characters; other control bytes and bytes that are not valid UTF-8 appear
// as \xNN; characters that are not printable as \uNNNN or \UNNNNNNNN; every
// printable character, non-ASCII letters included, as itself.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Quote(std::string_view text);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t c);

}  // namespace platform
