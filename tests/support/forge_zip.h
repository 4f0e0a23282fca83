// Zip archives made to order for tests of the pack reader: chosen names
// (duplicates allowed), stored or deflated members, a wrong CRC-32, an
// unsupported compression method, entries that share or overrun data, and large members of one repeated byte
// that are deflated in pieces, so a member past the 64 MiB limit costs a few
// hundred kilobytes of archive and no large buffer.
//
//   std::string zip = forge::Zip({forge::Stored("manifest.json", "{}"),
//                                 forge::Filled("big", (64 << 20) + 1).WithCrc(0)});
//   forge::WriteFile(dir / "pack.zip", zip);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace forge {

struct ZipMember {
  std::string name;
  std::string data;             // the content, unless fill_size is set
  std::uint64_t fill_size = 0;  // when set: the content is this many copies of fill_byte
  char fill_byte = 'x';
  bool deflate = false;                 // deflated (method 8), else stored (method 0)
  std::optional<std::uint32_t> crc;     // the CRC-32 written in the headers, instead of the true one
  std::optional<std::uint16_t> method;  // the method written in the headers, instead of 0 or 8
  // Hostile layouts: the compressed size written in the headers instead of
  // the true one, and a directory entry that points at the local header of
  // the member with that index (earlier in the list) instead of its own.
  std::optional<std::uint32_t> compressed_size;
  std::optional<std::size_t> shares_data_of;
  // Damaged members: the content size written in the headers instead of the
  // true one, and data bytes all 0xff in place of the packed ones.
  std::optional<std::uint32_t> size;
  bool corrupt = false;

  ZipMember WithCrc(std::uint32_t v) const {
    ZipMember m = *this;
    m.crc = v;
    return m;
  }
  ZipMember WithMethod(std::uint16_t v) const {
    ZipMember m = *this;
    m.method = v;
    return m;
  }
  ZipMember WithCompressedSize(std::uint32_t v) const {
    ZipMember m = *this;
    m.compressed_size = v;
    return m;
  }
  ZipMember WithSize(std::uint32_t v) const {
    ZipMember m = *this;
    m.size = v;
    return m;
  }
  ZipMember Corrupted() const {
    ZipMember m = *this;
    m.corrupt = true;
    return m;
  }
  ZipMember SharingDataOf(std::size_t index) const {
    ZipMember m = *this;
    m.shares_data_of = index;
    return m;
  }
};

ZipMember Stored(std::string name, std::string data);
ZipMember Deflated(std::string name, std::string data);
// A deflated member of `size` copies of `byte`.
ZipMember Filled(std::string name, std::uint64_t size, char byte = 'x');

// The archive's bytes: local headers and data in the given order, then the
// central directory in the same order.
std::string Zip(const std::vector<ZipMember>& members);

// Writes bytes to a file, replacing it.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace forge
