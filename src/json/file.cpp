#include "json/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/files.h"

namespace json {

platform::Result<TextFile> TextFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail("open " + path + ": " + platform::SystemMessage(errno));
  struct stat st {};
  TextFile f;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (m != MAP_FAILED) {
      f.map_ = m;
      f.size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  ::close(fd);
  if (f.map_ != nullptr) return f;
  // Not a regular file, or one that cannot be mapped: read it as a stream.
  VV_ASSIGN_OR_RETURN(f.buffer_, platform::ReadFile(path));
  return f;
}

TextFile::TextFile(TextFile&& o) noexcept
    : map_(std::exchange(o.map_, nullptr)), size_(std::exchange(o.size_, 0)), buffer_(std::move(o.buffer_)) {}

TextFile& TextFile::operator=(TextFile&& o) noexcept {
  if (this != &o) {
    if (map_ != nullptr) ::munmap(map_, size_);
    map_ = std::exchange(o.map_, nullptr);
    size_ = std::exchange(o.size_, 0);
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

TextFile::~TextFile() {
  if (map_ != nullptr) ::munmap(map_, size_);
}

std::string_view TextFile::text() const {
  if (map_ != nullptr) return std::string_view(static_cast<const char*>(map_), size_);
  return buffer_;
}

}  // namespace json
