/*
 * Lays out zip archives byte by byte, with zlib supplying only the CRC-32 and the raw deflate
 * stream. Stored, Deflated and Filled describe members; Zip packs them all, then writes local
 * headers with data, the central directory and the end record. Overrides in a member change the
 * header values, not the layout, so a header can lie while the offsets still follow the bytes
 * really written.
 */
#include "support/forge_zip.h"

#include <fstream>
#include <stdexcept>

#include <zlib.h>

namespace forge {

namespace {

// Low byte first, as zip requires: the signature 0x04034b50 comes out as 50 4b 03 04. Bits above
// the low 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

struct Packed {
  std::string body;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Feeds the content to zlib (CRC and, if asked, raw deflate) in pieces.
Packed pack(const ZipMember& m) {
  Packed p;
  // With a null buffer crc32 returns its starting value, which the loop then carries from piece to
  // piece.
  p.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and trailer that zip members
  // do not have.
  if (m.deflate && deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // A fill size takes precedence, and `data` is then ignored.
  const bool filled = m.fill_size > 0;
  const std::uint64_t total = filled ? m.fill_size : m.data.size();
  // Scratch space only where it is used: the fuzz targets zip every input.
  const std::string chunk(filled ? 1 << 20 : 0, m.fill_byte);
  std::uint64_t done = 0;
  std::string buffer(m.deflate ? 1 << 16 : 0, '\0');
  // Runs at least once, so empty content still reaches Z_FINISH and yields a complete deflate
  // stream.
  do {
    // Pieces of at most 1 MiB: content of 2.5 MiB goes through as 1, 1 and 0.5 MiB, with a filled
    // member reusing the same chunk each time.
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t{1} << 20, total - done);
    const char* src = filled ? chunk.data() : m.data.data() + done;
    p.crc = static_cast<std::uint32_t>(crc32(p.crc, reinterpret_cast<const Bytef*>(src), static_cast<uInt>(n)));
    done += n;
    if (!m.deflate) {
      p.body.append(src, n);
      // Jumps to the `done < total` test, so a stored member also ends after its last piece.
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
    z.avail_in = static_cast<uInt>(n);
    const int flush = done == total ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A full output buffer means more may be waiting, so deflate is called again; after the last
    // piece it repeats until the stream reports its end.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      p.body.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (done < total);
  if (m.deflate) deflateEnd(&z);
  p.size = total;
  return p;
}

}  // namespace

ZipMember Stored(std::string name, std::string data) {
  ZipMember m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

ZipMember Deflated(std::string name, std::string data) {
  ZipMember m = Stored(std::move(name), std::move(data));
  m.deflate = true;
  return m;
}

ZipMember Filled(std::string name, std::uint64_t size, char byte) {
  ZipMember m = Deflated(std::move(name), "");
  m.fill_size = size;
  m.fill_byte = byte;
  return m;
}

std::string Zip(const std::vector<ZipMember>& members) {
  // Sized up front: the fuzz targets zip thousands of members per input.
  std::vector<Packed> packed;
  packed.reserve(members.size());
  std::size_t local = 0, directory = 0;
  for (const ZipMember& m : members) {
    packed.push_back(pack(m));
    // The fixed parts are 30 bytes for a local header, 46 for a directory entry and 22 for the end
    // record. A 5-byte name with a 10-byte body thus counts 45 here and 51 below.
    local += 30 + m.name.size() + packed.back().body.size();
    directory += 46 + m.name.size();
  }
  std::string out, central;
  out.reserve(local + directory + 22);
  central.reserve(directory);
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    const Packed& p = packed[i];
    const std::uint32_t crc = m.crc.value_or(p.crc);
    const std::uint16_t method = m.method.value_or(m.deflate ? 8 : 0);
    const std::uint32_t compressed = m.compressed_size.value_or(static_cast<std::uint32_t>(p.body.size()));
    const std::uint32_t size = m.size.value_or(static_cast<std::uint32_t>(p.size));
    // at() throws unless the index names an earlier member: for the second entry only index 0
    // works. The sharing entry writes no local header or data, but its directory entry keeps its
    // own name, CRC and sizes.
    offsets.push_back(m.shares_data_of ? offsets.at(*m.shares_data_of) : static_cast<std::uint32_t>(out.size()));
    const std::uint32_t offset = offsets.back();
    if (!m.shares_data_of) {
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, 0);
      put16(out, method);
      put16(out, 0);     // time
      put16(out, 0x21);  // date: 1980-01-01
      put32(out, crc);
      put32(out, compressed);
      put32(out, size);
      put16(out, static_cast<std::uint32_t>(m.name.size()));
      put16(out, 0);
      out += m.name;
      // The damaged data keeps its length, so later offsets hold, and the headers still carry the
      // CRC of the original content.
      out += m.corrupt ? std::string(p.body.size(), '\xff') : p.body;
    }

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, compressed);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(m.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += m.name;
  }
  // Must be read before the directory is appended, while the end of `out` is where the directory
  // starts.
  const auto cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since a stream that did not open stays failed through the write.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace forge
