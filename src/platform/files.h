// Reading the files named on the command line.
//
//   Result<std::string> bytes = ReadFile(path);
//   // error: "open x.json: no such file or directory"
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/error.h"

namespace platform {

// Bytes read from a file that is not a regular file (a pipe, a device) before
// it counts as too large: above the largest day of inputs measured (188 MB for
// a million leaves); a regular file of any size is read by its size.
inline constexpr std::size_t kMaxStreamedFileBytes = std::size_t{256} << 20;

// The whole file. A regular file is read by its size; any other file up to
// kMaxStreamedFileBytes. Errors read "open PATH: reason", "read PATH: reason",
// "read PATH: cannot allocate memory" (a size the process cannot hold) or
// "read PATH: larger than 268435456 bytes".
Result<std::string> ReadFile(const std::string& path);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for sequential reading ("open PATH: reason" on failure).
Result<FilePtr> OpenFile(const std::string& path);

// The system's text for an errno value, starting in lower case.
std::string SystemMessage(int err);

}  // namespace platform
