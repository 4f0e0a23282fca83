// A readable stream of octets, so that a media file of any size is hashed in
// constant memory.
//
//   auto f = platform::OpenFile(path);          // "open PATH: reason"
//   envelope::FileStream media(f->get(), path);
//   envelope::VerifyWith(file, media, roots, at, nullptr);
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace envelope {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to `size` octets into `buf`; 0 means the end of the stream.
  virtual platform::Result<std::size_t> Read(char* buf, std::size_t size) = 0;
};

// A stream over an open file; it does not close it. Read errors say
// "read PATH: reason".
class FileStream : public Stream {
 public:
  FileStream(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  platform::Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  std::FILE* file_;
  std::string path_;
};

// A stream over octets held in memory (which must outlive it).
class BytesStream : public Stream {
 public:
  explicit BytesStream(std::string_view bytes) : rest_(bytes) {}
  platform::Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  std::string_view rest_;
};

}  // namespace envelope
