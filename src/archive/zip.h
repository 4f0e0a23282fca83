// Reading zip archives through libzip.
//
// `ZipArchive` owns one open archive (from a file or from bytes held in
// memory) and reads members by their index in the central directory. Names
// come back exactly as stored, without any character-set conversion. Reads
// are bounded: `ReadAtMost` never inflates more than the limit into memory,
// and a member read to its end has its CRC-32 checked by libzip. Any number
// of threads may read members of one archive at once: the usual member is
// inflated straight from the archive's bytes, and the few that need libzip
// take turns, since a libzip handle serves one thread at a time.
//
//   Result<ZipArchive> zip = ZipArchive::Open("pack.zip");
//   for (std::uint64_t i = 0; i < zip->Count(); ++i) {
//     std::optional<std::string> name = zip->Name(i);
//     Result<std::string> bytes = zip->ReadAtMost(i, 1 << 20);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"

struct zip;

namespace archive {

using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::Status;

class ZipArchive {
 public:
  // Opens the file read-only. Errors carry libzip's message ("Not a zip
  // archive", "No such file"); an empty file is not a zip archive.
  static Result<ZipArchive> Open(const std::string& path);
  // Opens an archive held in memory; the archive keeps its own copy.
  static Result<ZipArchive> FromBytes(std::string bytes);

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ~ZipArchive();

  // The number of entries in the central directory.
  std::uint64_t Count() const;
  // The stored name of an entry, unconverted; nullopt when libzip cannot give it.
  std::optional<std::string> Name(std::uint64_t index) const;
  // Reads the entry from its start: the whole content when it is at most
  // `limit` bytes long, else exactly `limit` bytes (the caller tells the two
  // apart by asking for one byte more than it accepts). Errors are libzip's
  // messages for opening or reading the entry, a CRC mismatch among them.
  Result<std::string> ReadAtMost(std::uint64_t index, std::size_t limit) const;
  // The size the central directory declares for the entry's content, before
  // it is read (a read may still find another); nullopt for no such entry.
  std::optional<std::uint64_t> DeclaredSize(std::uint64_t index) const;

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  // The archive's bytes as the layout check read them (an open file or the
  // bytes in memory) and its directory, for reading members without libzip.
  struct Layout;
  ZipArchive(std::unique_ptr<zip, Closer> z, std::shared_ptr<const std::string> bytes, std::string path = {})
      : path_(std::move(path)), bytes_(std::move(bytes)), zip_(std::move(z)) {}
  static Result<ZipArchive> FromShared(std::shared_ptr<const std::string> bytes);
  // The member inflated whole with libdeflate, when it is stored or deflated,
  // not encrypted, at most `limit` bytes long as declared, and its bytes give
  // exactly the declared size and CRC-32; nullopt otherwise, and libzip reads
  // it (with its own verdict on what is wrong).
  std::optional<std::string> readWhole(std::uint64_t index, std::size_t limit) const;

  std::string path_;                          // the file, for Open
  std::shared_ptr<const std::string> bytes_;  // the archive in memory, for FromBytes; outlives zip_
  std::shared_ptr<const Layout> layout_;
  std::unique_ptr<zip, Closer> zip_;
  std::unique_ptr<std::mutex> libzipInUse_ = std::make_unique<std::mutex>();  // held for every libzip call
};

}  // namespace archive
