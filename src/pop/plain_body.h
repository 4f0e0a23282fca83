// Counting a batch body in one pass, for bodies in the plain shape devices
// write: ASCII text, names and known strings without escapes, whole numbers
// where numbers are read.
//
//   std::optional<pop::CountResult> r = pop::CountPlainBody(body, ctx);
//   if (!r) r = pop::CountBodyInFull(body, ctx);  // the full reader decides, and names any fault
//
// Reading a body in full builds its tree first and then walks it; most of a
// pack's time went there. This reader checks the grammar, reads the members
// and counts the events in one pass, with no tree. It gives a result only
// when the full reader would give the same result; anything else (a fault, or
// a body outside the plain shape) gives nothing, and the caller reads the
// body in full.
#pragma once

#include <optional>
#include <string_view>

#include "pop/count.h"

namespace pop {

// The count of `body`, the same as CountBodyInFull gives, or nothing when
// the body is outside the plain shape or the full reader would refuse it.
std::optional<CountResult> CountPlainBody(std::string_view body, const CountContext& ctx);

}  // namespace pop
