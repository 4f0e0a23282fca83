#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/parallel.h"

namespace platform {

std::string SystemMessage(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

// Reads into `out` from its current size until the end of the file or
// until `out` holds `limit` bytes, `chunk` bytes at most a call and growing
// the string without filling it first; false with errno set on a read error.
// What is read is the file's bytes at the moment of each read: a file cut
// short meanwhile gives fewer bytes, one that grows no more than `limit`.
bool ReadUpTo(int fd, std::string& out, std::size_t limit, std::size_t chunk) {
  bool failed = false;
  while (out.size() < limit && !failed) {
    const std::size_t have = out.size();
    const std::size_t want = std::min(chunk, limit - have);
    bool atEnd = false;
    // The room is found from `want`, not from the size the callback is given:
    // libstdc++ 12 passes the grown capacity there.
    out.resize_and_overwrite(have + want, [&](char* p, std::size_t) {
      ssize_t n;
      do {
        n = ::read(fd, p + have, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        failed = true;
        return have;
      }
      atEnd = n == 0;
      return have + static_cast<std::size_t>(n);
    });
    if (atEnd) break;
  }
  return !failed;
}

// A large buffer is backed by huge pages where the system offers them on
// request: filling 180 MB of fresh memory page by page costs more system time
// than reading it (44,000 faults against 90). Only the speed depends on it.
void preferHugePages(std::string& buffer) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  // The advice takes page-aligned addresses, which only integer arithmetic gives.
  if (last > first)
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // NOLINT(performance-no-int-to-ptr)
}

// Reads of a regular file by its size are as large as the system allows one
// read to be; a pipe is read 64 KiB at a time, so a short stream costs little.
constexpr std::size_t kLargeRead = std::size_t{1} << 30;
constexpr std::size_t kStreamRead = std::size_t{1} << 16;

// A large file is read in slices of this size on every core: the kernel's
// copy, and the clearing of the fresh pages it copies into, which costs more
// than the copy, are then shared instead of running alone before any check.
constexpr std::size_t kSliceBytes = std::size_t{8} << 20;

// Reads `size` bytes at offset 0 into `to`, slice by slice on every core;
// the bytes read, fewer when the file ends early (it was cut short
// meanwhile: what follows the first short slice is dropped), or nullopt with
// errno set on a read error.
std::optional<std::size_t> ReadSlices(int fd, char* to, std::size_t size) {
  std::atomic<std::size_t> end{size};  // the end of the first short slice
  std::atomic<int> error{0};
  ParallelFor(size, kSliceBytes, [&](std::size_t begin, std::size_t stop) {
    std::size_t at = begin;
    while (at < stop && error.load(std::memory_order_relaxed) == 0) {
      const ssize_t n = ::pread(fd, to + at, stop - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int none = 0;
        error.compare_exchange_strong(none, errno);
        return;
      }
      if (n == 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (at < stop) {
      std::size_t seen = end.load();
      while (at < seen && !end.compare_exchange_weak(seen, at)) {
      }
    }
  });
  if (const int e = error.load(); e != 0) {
    errno = e;
    return std::nullopt;
  }
  return end.load();
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Fail("open " + path + ": " + SystemMessage(errno));
  struct stat st {};
  const bool sized = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  std::string out;
  try {
    if (sized) {
      // A regular file is read by its size, which the system vouches for.
      const auto size = static_cast<std::uintmax_t>(st.st_size);
      if (size > out.max_size()) return Fail("read " + path + ": " + SystemMessage(ENOMEM));
      out.reserve(static_cast<std::size_t>(size));
      preferHugePages(out);
      if (size > 2 * kSliceBytes && UsableCores() > 1) {
        bool failed = false;
        out.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* p, std::size_t) {
          const std::optional<std::size_t> got = ReadSlices(file.fd, p, static_cast<std::size_t>(size));
          failed = !got;
          return got.value_or(0);
        });
        if (failed) return Fail("read " + path + ": " + SystemMessage(errno));
        return out;
      }
      if (!ReadUpTo(file.fd, out, static_cast<std::size_t>(size), kLargeRead))
        return Fail("read " + path + ": " + SystemMessage(errno));
      return out;
    }
    // Pipes, devices and files whose size the system does not know: at most
    // the cap, one byte past it telling a file that is too long.
    if (!ReadUpTo(file.fd, out, kMaxStreamedFileBytes + 1, kStreamRead))
      return Fail("read " + path + ": " + SystemMessage(errno));
  } catch (const std::bad_alloc&) {
    return Fail("read " + path + ": " + SystemMessage(ENOMEM));
  }
  if (out.size() > kMaxStreamedFileBytes)
    return Fail(fmt::format("read {}: larger than {} bytes", path, kMaxStreamedFileBytes));
  return out;
}

Result<FilePtr> OpenFile(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) return Fail("open " + path + ": " + SystemMessage(errno));
  return f;
}

}  // namespace platform
