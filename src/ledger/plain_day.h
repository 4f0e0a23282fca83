// Reading a day's inputs file in one streamed pass, for files in the shape
// the service writes: leaves whose members are all named exactly and hold
// plain ASCII strings.
//
//   std::optional<platform::Status> read = ledger::ReadPlainDay(source, inputs, counter);
//   if (!read) { /* read the whole file with DecodeInputsForCheck: its rules and messages decide */ }
//
// The whole-file reader holds the text (180 MB for a day of a million
// leaves), checks its grammar, and then walks it again to summarize the
// leaves. This reader takes the file window by window into a few reused
// buffers, finds where each run of leaves starts with a quick look at
// quotes and braces, and has workers check and summarize the runs as they
// come; the members around the leaves are decoded as the whole-file reader
// decodes them. It gives a result only when the whole-file reader would
// give the same one: anything outside the plain shape (escapes, other
// names, values that are not strings, leaves out of canonical order, a
// file cut short) gives nothing, and the caller reads the file whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "ledger/inputs.h"
#include "platform/error.h"
#include "progress/progress.h"

namespace ledger {

// Fills `into` with up to `size` next bytes of the file: the number read, 0
// at its end, a negative number when it cannot be read.
using ByteSource = std::function<std::ptrdiff_t(char* into, std::size_t size)>;

// The size of each of the reader's buffers.
inline constexpr std::size_t kPlainDayWindow = std::size_t{4} << 20;

// What DecodeInputsForCheck gives for the whole file (its messages without
// the file's name), or nothing when the file must be read whole instead.
// `window` is for tests: a run of leaves must fit in half of it.
std::optional<platform::Status> ReadPlainDay(const ByteSource& source, Inputs& out,
                                             progress::Counter* progress = nullptr,
                                             std::size_t window = kPlainDayWindow);

}  // namespace ledger
