/*
 * Reads octets from an open file or from memory behind one interface, with 0 marking the end.
 */
#include "envelope/stream.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace envelope {

platform::Result<std::size_t> FileStream::Read(char* buf, std::size_t size) {
  errno = 0;
  const std::size_t n = std::fread(buf, 1, size, file_);
  if (n == 0 && std::ferror(file_)) {
    // Saved at once, because the later calls may change errno before the message is built.
    const int err = errno;
    std::clearerr(file_);
    return platform::Fail("read " + path_ + ": " + platform::SystemMessage(err));
  }
  return n;
}

platform::Result<std::size_t> BytesStream::Read(char* buf, std::size_t size) {
  const std::size_t n = std::min(size, rest_.size());
  std::memcpy(buf, rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

}  // namespace envelope
