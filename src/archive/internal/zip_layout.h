// The layout of a zip archive, checked before any member is inflated: every
// entry of the central directory names its own stretch of the archive (local
// header and data) before the central directory, and no two stretches
// overlap. An archive that fails this could make one small compressed stream
// be inflated once per entry that points at it.
//
//   Status s = CheckZipLayout(ZipBytes(bytes), bytes.size());
//   // error: "Zip archive inconsistent: entries 0 and 3 share data"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace archive {

using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::Status;

// The most entries an archive may list; far above what a real archive holds.
inline constexpr std::uint64_t kMaxZipEntries = 1000000;

// Reads `n` bytes at `offset` into `out`; false when they are not all there.
using ZipBytes = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

// One entry as the central directory lists it.
struct ZipEntry {
  std::string name;                // as stored
  std::uint64_t compressed = 0;    // the size of its data in the archive
  std::uint64_t uncompressed = 0;  // the size the directory declares for its content
  std::uint64_t data = 0;          // where its data starts, past the local header
  std::uint32_t crc = 0;           // the CRC-32 the directory declares
  std::uint16_t flags = 0;         // general purpose flags (bit 0: encrypted)
  std::uint16_t method = 0;        // 0 stored, 8 deflated, else another method
};

// Checks the archive of `size` bytes read through `read`: its end record
// (zip64 included), at most kMaxZipEntries entries, and each entry's stretch.
// Returns the entries in directory order, so that the caller can make sure
// the archive library reads the same directory.
Result<std::vector<ZipEntry>> CheckZipLayout(const ZipBytes& read, std::uint64_t size);

}  // namespace archive
