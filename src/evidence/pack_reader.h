// The pack reader: members of an evidence pack's zip archive, by exact
// stored name, read whole with a size limit.
//
// The name index is built over every entry of the central directory in
// order, so when two entries share a name the later one is used. Names are
// compared byte for byte: "Manifest.json" and "./manifest.json" are not
// "manifest.json". Each `read` reads the member again; nothing is cached.
//
//   platform::Result<archive::ZipArchive> zip = archive::ZipArchive::Open(path);
//   evidence::PackReader pack(*zip);
//   platform::Result<std::string> bytes = pack.read("manifest.json");
//   // "manifest.json is not in the pack", "x is larger than 67108864 bytes", or libzip's message
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/zip.h"
#include "platform/error.h"

namespace evidence {

// The largest member a pack may hold; a member of exactly this size is read.
inline constexpr std::int64_t kMaxMemberBytes = 67108864;

class PackReader {
 public:
  // Indexes the archive's members; the archive must outlive the reader.
  explicit PackReader(const archive::ZipArchive& archive);

  // True when a member of exactly that name exists.
  bool has(std::string_view name) const;

  // The member's whole decompressed content; any number of threads may read
  // at once. Errors: "%s is not in the pack",
  // "%s is larger than 67108864 bytes", and libzip's own messages (a CRC
  // mismatch, an unsupported compression method) unchanged.
  platform::Result<std::string> read(std::string_view name) const;

  // The member's size as the archive's directory declares it, at most
  // kMaxMemberBytes + 1; 0 when there is no such member. Only a hint of the
  // work ahead: `read` finds the true size.
  std::uint64_t declaredSize(std::string_view name) const;

 private:
  const archive::ZipArchive* archive_;
  std::unordered_map<std::string, std::uint64_t> index_;
};

}  // namespace evidence
