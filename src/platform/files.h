// Reading the files named on the command line.
//
//   Result<std::string> bytes = ReadFile(path);
//   // error: "open x.json: no such file or directory"
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/error.h"

namespace platform {

// The whole file. Errors read "open PATH: reason" or "read PATH: reason".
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
