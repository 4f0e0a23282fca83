#include "archive/zip.h"

#include "internal/zip_layout.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/deflate_api.h"
#include "internal/zip_api.h"
#include "platform/parallel.h"

namespace archive {

namespace {

// The loaded library; only called once an archive exists, so ZipLibrary() has succeeded.
const ZipApi& lz() { return **ZipLibrary(); }

std::string errorText(int code) {
  zip_error_t error;
  lz().error_init_with_code(&error, code);
  std::string text = lz().error_strerror(&error);
  lz().error_fini(&error);
  return text;
}

// Running out of memory is never an answer about the archive.
std::string failureText(zip_error_t* error) {
  if (lz().error_code_zip(error) == ZIP_ER_MEMORY) throw std::bad_alloc();
  return lz().error_strerror(error);
}

struct FileCloser {
  void operator()(zip_file_t* f) const { lz().fclose(f); }
};

// The archive must be the one the layout check read: the same entries, by
// name and compressed size, in the same order.
Status SameDirectory(zip_t* z, const std::vector<ZipEntry>& entries) {
  const zip_int64_t n = lz().get_num_entries(z, 0);
  if (n < 0 || static_cast<std::uint64_t>(n) != entries.size()) return Fail(errorText(ZIP_ER_INCONS));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zip_stat_t st;
    lz().stat_init(&st);
    if (lz().stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0 ||
        st.comp_size != entries[i].compressed || st.name == nullptr || entries[i].name != st.name)
      return Fail(errorText(ZIP_ER_INCONS));
  }
  return platform::Ok();
}

// Members are read in pieces of this size, so that a member whose header
// claims a huge size costs memory only for what it really yields.
constexpr std::size_t kChunk = 1 << 16;

// Reads exactly `n` bytes at `offset` into `to`.
bool readAt(int fd, std::uint64_t offset, std::size_t n, char* to) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// A large member's buffer is asked to be backed by huge pages where the
// system grants them on request: a 64 MiB body then costs 32 page faults
// instead of 16,384.
void adviseHugePages(char* data, std::size_t n) {
  constexpr std::size_t kHuge = 2u << 20;
  if (n < 4 * kHuge) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  char* from = data + (kHuge - at % kHuge) % kHuge;
  char* to = data + n - (at + n) % kHuge;
  if (to > from) ::madvise(from, static_cast<std::size_t>(to - from), MADV_HUGEPAGE);
}

// From this size on, a member's pages are asked of the kernel from its end
// backwards on a second core while the member is read or inflated into it from
// the start: clearing a fresh page costs about as much as filling it.
constexpr std::size_t kPopulateBesideFrom = 8u << 20;

// Has the kernel provide the pages of [data, data + n), from the last one
// backwards, without touching what they hold, until `stop` is set. Pages the
// filling thread has already reached are passed over. Kernels before 5.14
// refuse the request, and then the filling thread faults every page itself.
void populateBackwards(char* data, std::size_t n, const std::atomic<bool>& stop) {
  constexpr std::uintptr_t kPage = 4096, kStep = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(kPage - 1);
  while (end > begin && !stop.load(std::memory_order_relaxed)) {
    const std::uintptr_t from = end - begin > kStep ? (end - kStep) & ~(kStep - 1) : begin;
    const std::uintptr_t start = std::max(from, begin);
    // The advice takes page-aligned addresses, which only integer arithmetic gives.
    void* const at = reinterpret_cast<void*>(start);  // NOLINT(performance-no-int-to-ptr)
    if (::madvise(at, end - start, MADV_POPULATE_WRITE) != 0) return;
    end = start;
  }
}

// Runs `fill`, which writes [data, data + n) from the start, with the pages
// provided from the end on a second core when the span is large.
template <class Fill>
void fillWithPagesBeside(char* data, std::size_t n, Fill&& fill) {
  if (n < kPopulateBesideFrom) {
    fill();
    return;
  }
  std::atomic<bool> filled{false};
  platform::RunBeside([&] { populateBackwards(data, n, filled); },
                      [&] {
                        fill();
                        filled.store(true, std::memory_order_relaxed);
                      });
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { DeflateLibrary()->free_decompressor(d); }
};

// One decompressor per thread, kept for the thread's life.
libdeflate_decompressor* threadDecompressor(const DeflateApi& api) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d;
  if (!d) d.reset(api.alloc_decompressor());
  return d.get();
}

}  // namespace

struct ZipArchive::Layout {
  int fd = -1;             // the archive file, or -1 for bytes in memory
  std::string_view bytes;  // the archive in memory, held by the archive's bytes_
  std::vector<ZipEntry> entries;
  Layout() = default;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() {
    if (fd >= 0) ::close(fd);
  }
};

void ZipArchive::Closer::operator()(zip* z) const { lz().discard(z); }

ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::Open(const std::string& path) {
  VV_RETURN_IF_ERROR(ZipLibrary());
  // libzip opens an empty file as an archive without members; it is no zip
  // archive at all (even an empty archive has its end record).
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec)
    return Fail(errorText(ZIP_ER_NOZIP));
  int code = 0;
  zip_t* z = lz().open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr && code == ZIP_ER_MEMORY) throw std::bad_alloc();
  if (z == nullptr) return Fail(errorText(code));
  ZipArchive archive(std::unique_ptr<zip, Closer>(z), nullptr, path);
  auto layout = std::make_shared<Layout>();
  layout->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int fd = layout->fd;
  if (fd < 0) return Fail(errorText(ZIP_ER_OPEN));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  const ZipBytes read = [fd](std::uint64_t offset, std::size_t n, std::string& out) {
    out.resize(n);
    return readAt(fd, offset, n, out.data());
  };
  Result<std::vector<ZipEntry>> entries =
      stated ? CheckZipLayout(read, static_cast<std::uint64_t>(st.st_size)) : Fail(errorText(ZIP_ER_READ));
  if (!entries) return Fail(entries.error());
  VV_RETURN_IF_ERROR(SameDirectory(z, *entries));
  // The file stays open: members are read from the bytes the layout check read.
  layout->entries = std::move(*entries);
  archive.layout_ = std::move(layout);
  return archive;
}

Result<ZipArchive> ZipArchive::FromBytes(std::string bytes) {
  return FromShared(std::make_shared<const std::string>(std::move(bytes)));
}

Result<ZipArchive> ZipArchive::FromShared(std::shared_ptr<const std::string> held) {
  VV_RETURN_IF_ERROR(ZipLibrary());
  if (held->empty()) return Fail(errorText(ZIP_ER_NOZIP));
  zip_error_t error;
  lz().error_init(&error);
  zip_source_t* source = lz().source_buffer_create(held->data(), held->size(), 0, &error);
  if (source == nullptr) {
    std::string text = failureText(&error);
    lz().error_fini(&error);
    return Fail(text);
  }
  zip_t* z = lz().open_from_source(source, ZIP_RDONLY, &error);
  if (z == nullptr) {
    lz().source_free(source);
    std::string text = failureText(&error);
    lz().error_fini(&error);
    return Fail(text);
  }
  lz().error_fini(&error);
  const std::string_view bytesView = *held;
  ZipArchive archive(std::unique_ptr<zip, Closer>(z), std::move(held));
  const ZipBytes read = [bytesView](std::uint64_t offset, std::size_t n, std::string& out) {
    if (offset > bytesView.size() || n > bytesView.size() - offset) return false;
    out.assign(bytesView.substr(static_cast<std::size_t>(offset), n));
    return true;
  };
  VV_ASSIGN_OR_RETURN(std::vector<ZipEntry> entries, CheckZipLayout(read, bytesView.size()));
  VV_RETURN_IF_ERROR(SameDirectory(z, entries));
  auto layout = std::make_shared<Layout>();
  layout->bytes = bytesView;
  layout->entries = std::move(entries);
  archive.layout_ = std::move(layout);
  return archive;
}

std::uint64_t ZipArchive::Count() const {
  const std::lock_guard lock(*libzipInUse_);
  const zip_int64_t n = lz().get_num_entries(zip_.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipArchive::Name(std::uint64_t index) const {
  const std::lock_guard lock(*libzipInUse_);
  const char* name = lz().get_name(zip_.get(), index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

std::optional<std::uint64_t> ZipArchive::DeclaredSize(std::uint64_t index) const {
  if (!layout_ || index >= layout_->entries.size()) return std::nullopt;
  return layout_->entries[index].uncompressed;
}

std::optional<std::string> ZipArchive::readWhole(std::uint64_t index, std::size_t limit) const {
  const DeflateApi* api = DeflateLibrary();
  if (api == nullptr || !layout_ || index >= layout_->entries.size()) return std::nullopt;
  const ZipEntry& e = layout_->entries[index];
  constexpr std::uint16_t kStored = 0, kDeflated = 8, kEncrypted = 1;
  if ((e.flags & kEncrypted) != 0 || e.uncompressed > limit) return std::nullopt;
  if (!(e.method == kDeflated || (e.method == kStored && e.compressed == e.uncompressed))) return std::nullopt;
  const auto size = static_cast<std::size_t>(e.uncompressed);
  const auto compressed = static_cast<std::size_t>(e.compressed);
  std::string out;
  out.reserve(size);
  adviseHugePages(out.data(), size);
  bool good = false;
  if (e.method == kStored) {
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
      fillWithPagesBeside(data, size, [&] {
        if (layout_->fd >= 0) {
          good = readAt(layout_->fd, e.data, size, data);
        } else {
          layout_->bytes.copy(data, size, static_cast<std::size_t>(e.data));
          good = true;
        }
      });
      return good ? size : 0;
    });
  } else {
    // The compressed bytes: in place for an archive in memory, else read
    // into a buffer each thread keeps for its next member.
    std::string_view in;
    thread_local std::string held;
    if (layout_->fd >= 0) {
      bool read = false;
      held.resize_and_overwrite(compressed, [&](char* data, std::size_t) {
        read = readAt(layout_->fd, e.data, compressed, data);
        return compressed;
      });
      if (!read) return std::nullopt;
      in = held;
    } else {
      in = layout_->bytes.substr(static_cast<std::size_t>(e.data), compressed);
    }
    libdeflate_decompressor* d = threadDecompressor(*api);
    if (d == nullptr) return std::nullopt;
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
      fillWithPagesBeside(data, size, [&] {
        std::size_t usedIn = 0, madeOut = 0;
        good =
            api->deflate_decompress_ex(d, in.data(), in.size(), data, size, &usedIn, &madeOut) == LIBDEFLATE_SUCCESS &&
            usedIn == in.size() && madeOut == size;
      });
      return good ? size : 0;
    });
    // Small members reuse the buffer; a large one gives its memory back.
    if (held.capacity() > kChunk * 16) std::string().swap(held);
  }
  if (!good || api->crc32(0, out.data(), out.size()) != e.crc) return std::nullopt;
  return out;
}

Result<std::string> ZipArchive::ReadAtMost(std::uint64_t index, std::size_t limit) const {
  if (std::optional<std::string> whole = readWhole(index, limit)) return std::move(*whole);
  const std::lock_guard lock(*libzipInUse_);
  // Only stored and deflated members belong in the archives read here,
  // whatever else the library could inflate.
  zip_stat_t st;
  lz().stat_init(&st);
  if (lz().stat_index(zip_.get(), index, ZIP_FL_ENC_RAW, &st) != 0)
    return Fail(failureText(lz().get_error(zip_.get())));
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
    return Fail(errorText(ZIP_ER_COMPNOTSUPP));
  std::unique_ptr<zip_file_t, FileCloser> file(lz().fopen_index(zip_.get(), index, 0));
  if (!file) return Fail(failureText(lz().get_error(zip_.get())));
  // The size the directory declares is a first guess (the bytes decide). It
  // sizes the buffer and the first read, one byte more, so that a member of
  // the declared size ends in that read or in the next read of one byte: a
  // small member costs a small buffer and a large one is never copied while
  // it grows. A member longer than declared is read on, up to the limit.
  std::string out;
  std::size_t want = kChunk;
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size < limit) {
    want = static_cast<std::size_t>(st.size) + 1;
    out.reserve(want);
  }
  while (out.size() < limit) {
    want = std::min(want, limit - out.size());
    const std::size_t have = out.size();
    zip_int64_t n = 0;
    // Read straight into the new room, which is never zero-filled. The room
    // handed over is found from `have`, not from the size the callback is
    // given: libstdc++ 12 passes the grown capacity there.
    out.resize_and_overwrite(have + want, [&](char* data, std::size_t) {
      n = lz().fread(file.get(), data + have, want);
      return n < 0 ? have : have + static_cast<std::size_t>(n);
    });
    if (n < 0) return Fail(failureText(lz().file_get_error(file.get())));
    if (n == 0) return out;  // the end: libzip has checked the CRC-32 on the way
    want = static_cast<std::size_t>(n) < want ? 1 : kChunk;
  }
  return out;
}

}  // namespace archive
