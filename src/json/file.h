// The bytes of a JSON file named on the command line, held once for the
// reader to view: a read-only mapping of a regular file (no copy, and pages
// the kernel already caches are not duplicated), or a buffer for pipes and
// other files that cannot be mapped.
//
//   Result<json::TextFile> f = json::TextFile::Open(path);   // "open x.json: no such file or directory"
//   Result<json::Document> doc = json::Parse(f->text());
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace json {

class TextFile {
 public:
  // Errors are those of platform::ReadFile: "open PATH: reason", "read PATH: reason".
  static platform::Result<TextFile> Open(const std::string& path);

  TextFile(TextFile&& o) noexcept;
  TextFile& operator=(TextFile&& o) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  std::string_view text() const;

 private:
  TextFile() = default;
  void* map_ = nullptr;  // the mapping, when there is one
  std::size_t size_ = 0;
  std::string buffer_;  // the bytes otherwise
};

}  // namespace json
