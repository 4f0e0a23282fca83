// The bytes of a JSON file named on the command line, read once into memory
// the reader owns. The file is never mapped: another process that cuts it
// short or rewrites it during the check changes nothing the reader sees, so
// the outcome is a decoding error or a verdict over the bytes that were read.
//
//   Result<json::TextFile> f = json::TextFile::Open(path);   // "open x.json: no such file or directory"
//   Result<json::Document> doc = json::Parse(f->text());
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace json {

class TextFile {
 public:
  // Errors are those of platform::ReadFile: "open PATH: reason", "read PATH: reason".
  static platform::Result<TextFile> Open(const std::string& path);

  TextFile(TextFile&&) noexcept = default;
  TextFile& operator=(TextFile&&) noexcept = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  std::string_view text() const { return bytes_; }

 private:
  TextFile() = default;
  std::string bytes_;
};

}  // namespace json
