/*
 * Locates the central directory of a zip archive, reads its entries and accepts them only when
 * each local header with its data lies before the directory and no two of these stretches overlap.
 * FindDirectory takes the count, size and offset from the end record or its zip64 form.
 * CheckZipLayout then reads the directory in one piece, walks its records and fetches each local
 * header through the caller's ZipBytes. The first broken rule or failed read ends the check with
 * an error, so a returned vector holds one entry per declared record, in directory order.
 */
#include "internal/zip_layout.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace archive {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;

// Little-endian fields of a record held in a string.
std::uint64_t Le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  // Goes from the highest byte down, so the bytes 50 4b 05 06 give 0x06054b50. The cast keeps
  // bytes from 0x80 up from being sign-extended into the higher bits. Nothing here checks the
  // range: the caller makes sure that at + n lies within b.
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::unexpected<platform::Error> Inconsistent(std::string_view why) {
  return Failf("Zip archive inconsistent: {}", why);
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The central directory as the end record (or its zip64 form) gives it.
Result<Directory> FindDirectory(const ZipBytes& read, std::uint64_t size) {
  if (size < kEndSize) return Inconsistent("no end record");
  // A comment of up to 65,535 bytes may follow the 22-byte end record, so the last 65,557 bytes
  // hold every possible position. A smaller archive is read whole.
  const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  std::string tail;
  if (!read(tailStart, static_cast<std::size_t>(size - tailStart), tail)) return Inconsistent("no end record");
  // The last end record whose comment reaches no further than the archive.
  std::size_t at = tail.size() - kEndSize + 1;
  // `at` starts one above the highest possible position and is lowered before each test. A 22-byte
  // tail is thus tried at 0 once, and the search then stops instead of wrapping below zero.
  for (;;) {
    if (at == 0) return Inconsistent("no end record");
    --at;
    if (Le(tail, at, 4) == kEndSignature && at + kEndSize + Le(tail, at + 20, 2) <= tail.size()) break;
  }
  Directory d{Le(tail, at + 10, 2), Le(tail, at + 12, 4), Le(tail, at + 16, 4)};
  const std::uint64_t endAt = tailStart + at;
  if (d.entries != 0xffff && d.size != 0xffffffff && d.offset != 0xffffffff) return d;
  // Zip64: the locator stands right before the end record.
  std::string locator, end64;
  if (endAt < kEnd64LocatorSize || !read(endAt - kEnd64LocatorSize, kEnd64LocatorSize, locator) ||
      Le(locator, 0, 4) != kEnd64LocatorSignature)
    return d;  // a plain archive that happens to hold such values
  const std::uint64_t end64At = Le(locator, 8, 8);
  if (end64At > size || !read(end64At, kEnd64Size, end64) || Le(end64, 0, 4) != kEnd64Signature)
    return Inconsistent("no zip64 end record");
  return Directory{Le(end64, 32, 8), Le(end64, 40, 8), Le(end64, 48, 8)};
}

// The stretch of one entry: its local header and its compressed data.
struct Stretch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Position in the directory, kept because sorting by start loses it and the overlap message
  // names it.
  std::uint64_t entry = 0;
};

}  // namespace

Result<std::vector<ZipEntry>> CheckZipLayout(const ZipBytes& read, std::uint64_t size) {
  VV_ASSIGN_OR_RETURN(const Directory dir, FindDirectory(read, size));
  if (dir.entries > kMaxZipEntries) return Failf("Zip archive has more than {} entries", kMaxZipEntries);
  // The order matters: size - dir.offset cannot wrap once dir.offset <= size is known. A record
  // takes at least 46 bytes, so 3 entries need a directory of 138 bytes or more, which also ties
  // the reservations below to the directory's real size.
  if (dir.offset > size || dir.size > size - dir.offset || dir.entries > dir.size / kCentralSize)
    return Inconsistent("the central directory lies outside the archive");
  std::string central;
  if (!read(dir.offset, static_cast<std::size_t>(dir.size), central))
    return Inconsistent("the central directory lies outside the archive");

  std::vector<Stretch> stretches;
  std::vector<ZipEntry> entries;
  stretches.reserve(static_cast<std::size_t>(dir.entries));
  entries.reserve(static_cast<std::size_t>(dir.entries));
  std::size_t at = 0;
  std::string local;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    if (central.size() - at < kCentralSize || Le(central, at, 4) != kCentralSignature)
      return Inconsistent("a damaged central directory");
    std::uint64_t compressed = Le(central, at + 20, 4);
    std::uint64_t offset = Le(central, at + 42, 4);
    std::uint64_t uncompressed = Le(central, at + 24, 4);
    const std::size_t nameLen = Le(central, at + 28, 2);
    const std::size_t extraLen = Le(central, at + 30, 2);
    const std::size_t commentLen = Le(central, at + 32, 2);
    // The lengths are 16-bit, so the sum adds at most 46 + 3 * 65,535 bytes to `at`. The check
    // that follows keeps `at` within the directory, on which the subtraction at the top of the
    // loop relies.
    const std::size_t next = at + kCentralSize + nameLen + extraLen + commentLen;
    if (next > central.size()) return Inconsistent("a damaged central directory");
    // Sizes and offsets too large for their fields are in the zip64 extra
    // field, in this order, each only when its field is all ones.
    const std::string_view extra = std::string_view(central).substr(at + kCentralSize + nameLen, extraLen);
    for (std::size_t e = 0; e + 4 <= extra.size();) {
      const std::size_t len = Le(extra, e + 2, 2);
      if (e + 4 + len > extra.size()) break;
      if (Le(extra, e, 2) == 0x0001) {
        std::size_t f = e + 4;
        // Only a field that is all ones uses up a value. With uncompressed = 100 and compressed
        // all ones, the first call leaves `f` alone and the second reads compressed from the first
        // 8 bytes. If the block is too short, the field stays all ones.
        auto take = [&](std::uint64_t& field, std::uint64_t allOnes) {
          if (field != allOnes) return;
          if (f + 8 <= e + 4 + len) field = Le(extra, f, 8);
          f += 8;
        };
        take(uncompressed, 0xffffffff);
        take(compressed, 0xffffffff);
        take(offset, 0xffffffff);
        break;
      }
      e += 4 + len;
    }
    std::string name = central.substr(at + kCentralSize, nameLen);
    const auto flags = static_cast<std::uint16_t>(Le(central, at + 8, 2));
    const auto method = static_cast<std::uint16_t>(Le(central, at + 10, 2));
    const auto crc = static_cast<std::uint32_t>(Le(central, at + 16, 4));
    at = next;

    if (offset > dir.offset || dir.offset - offset < kLocalSize || !read(offset, kLocalSize, local) ||
        Le(local, 0, 4) != kLocalSignature)
      return Inconsistent(fmt::format("entry {} has no local header before the central directory", i));
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start comes from these. A header at 100 with a 5-byte name and no extra field
    // puts the data at 135.
    const std::uint64_t data = offset + kLocalSize + Le(local, 26, 2) + Le(local, 28, 2);
    if (data > dir.offset || compressed > dir.offset - data)
      return Inconsistent(fmt::format("the data of entry {} runs past the central directory", i));
    stretches.push_back({offset, data + compressed, i});
    entries.push_back({std::move(name), compressed, uncompressed, data, crc, flags, method});
  }

  // Once sorted by start, comparing neighbours is enough: if each stretch ends before the next
  // begins, no two can overlap. `entries` is left in directory order.
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    const Stretch& a = stretches[i - 1];
    const Stretch& b = stretches[i];
    // Touching is allowed: a stretch ending at 50 and one starting at 50 pass. Two entries that
    // share a local header fail, since a stretch is at least 30 bytes long.
    if (b.start < a.end)
      return Inconsistent(
          fmt::format("entries {} and {} overlap", std::min(a.entry, b.entry), std::max(a.entry, b.entry)));
  }
  return entries;
}

}  // namespace archive
