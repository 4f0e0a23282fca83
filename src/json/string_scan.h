// Finding the end of a run of string bytes that need no escape, for the JSON
// reader and the canonical writer: both look at every byte of every string.
//
//   bool ascii = true;
//   std::size_t stop = json::PlainRunEnd(text, 0, ascii);
//   // text[stop] is a quote, a backslash or a control byte, or stop == size;
//   // ascii is false when a byte above 0x7F comes before stop.
#pragma once

#include <cstddef>
#include <string_view>

namespace json {

// The first quote, backslash or control byte (below 0x20) at or after `from`,
// or s.size() when there is none, read many bytes at a time. Clears `ascii`
// when a byte above 0x7F comes before it; never sets it.
std::size_t PlainRunEnd(std::string_view s, std::size_t from, bool& ascii);

}  // namespace json
