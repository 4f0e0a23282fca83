/*
 * Builds zip archives in memory, many with headers that contradict their data, and checks what
 * PackReader returns or refuses. Refusal comes at two stages: opening the archive rejects bytes
 * that are no zip and entries whose data overlap or overrun, while reading a member rejects absent
 * names, unsupported methods, oversized content and wrong checksums. A member that passes the
 * first stage can thus be listed by has() and still fail in read(). The forge helpers start from a
 * regular member, and calls such as WithCrc or WithSize then falsify one property.
 */
#include "evidence/pack_reader.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/forge_zip.h"
#include "support/temp_path.h"

namespace evidence {
namespace {

using forge::ZipMember;

// Opens archives that are expected to open. If one is refused it throws, which fails the test at
// once with the archive's own message. Tests that expect a refusal call FromBytes directly and
// look at the error.
archive::ZipArchive Archive(const std::vector<ZipMember>& members) {
  platform::Result<archive::ZipArchive> zip = archive::ZipArchive::FromBytes(forge::Zip(members));
  if (!zip) throw std::runtime_error(zip.error().message());
  return std::move(*zip);
}

// Names are compared as stored, with no path clean-up and no case folding. A directory entry is a
// member like the others: it is stored as "keys/", so "keys" does not find it.
TEST(PackReader, FindsMembersByExactStoredName) {
  archive::ZipArchive zip = Archive(
      {forge::Stored("manifest.json", "m"), forge::Deflated("keys/dev-1.pem", "k"), forge::Stored("keys/", "")});
  PackReader pack(zip);
  EXPECT_TRUE(pack.has("manifest.json"));
  EXPECT_TRUE(pack.has("keys/dev-1.pem"));
  EXPECT_EQ(pack.read("keys/dev-1.pem").value(), "k");
  EXPECT_EQ(pack.read("manifest.json").value(), "m");
  for (const char* name : {"Manifest.json", "./manifest.json", "dev-1.pem", "/keys/dev-1.pem", "keys", ""}) {
    EXPECT_FALSE(pack.has(name)) << name;
    platform::Result<std::string> r = pack.read(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), std::string(name) + " is not in the pack");
  }
}

// The size is that of the content, not of the compressed data: "d" gives 5000 although it is
// deflated. An absent name gives 0, just as the empty member "e" does, so only has() can tell the
// two apart.
TEST(PackReader, DeclaredSizesComeFromTheDirectory) {
  archive::ZipArchive zip = Archive({forge::Stored("s", std::string(300, 's')),
                                     forge::Deflated("d", std::string(5000, 'd')), forge::Stored("e", "")});
  PackReader pack(zip);
  EXPECT_EQ(pack.declaredSize("s"), 300u);
  EXPECT_EQ(pack.declaredSize("d"), 5000u);
  EXPECT_EQ(pack.declaredSize("e"), 0u);
  EXPECT_EQ(pack.declaredSize("absent"), 0u);
}

// A zip may list one name twice. The unrelated member between the two shows that they need not be
// neighbours.
TEST(PackReader, TheLaterOfTwoEqualNamesWins) {
  for (bool deflate : {false, true}) {
    const auto member = deflate ? forge::Deflated : forge::Stored;
    archive::ZipArchive zip =
        Archive({member("manifest.json", "first"), forge::Stored("other", "o"), member("manifest.json", "second")});
    EXPECT_EQ(PackReader(zip).read("manifest.json").value(), "second");
  }
}

TEST(PackReader, ReadsStoredDeflatedAndEmptyMembers) {
  std::string binary;
  // The step is 7919 mod 251 = 138, so the bytes run 0, 138, 25 and so on. As 251 is prime, the
  // values 0 to 250 all occur, zero bytes included, before the pattern repeats. 70000 bytes are
  // more than a 16-bit length can hold, and the largest product, about 554 million, still fits an
  // int.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) % 251));
  archive::ZipArchive zip = Archive(
      {forge::Stored("s", binary), forge::Deflated("d", binary), forge::Stored("e0", ""), forge::Deflated("e8", "")});
  PackReader pack(zip);
  EXPECT_EQ(pack.read("s").value(), binary);
  EXPECT_EQ(pack.read("d").value(), binary);
  EXPECT_EQ(pack.read("e0").value(), "");
  EXPECT_EQ(pack.read("e8").value(), "");
  // Every read reads again.
  EXPECT_EQ(pack.read("d").value(), binary);
}

// Only the checksum in the headers is changed; the data are intact. Content that inflates without
// trouble must still be withheld when the CRC-32 differs, for stored and deflated members alike.
TEST(PackReader, RefusesAWrongChecksum) {
  for (bool deflate : {false, true}) {
    const auto member = deflate ? forge::Deflated : forge::Stored;
    archive::ZipArchive zip = Archive({member("batch.json", "{\"plays\": []}").WithCrc(0x12345678)});
    platform::Result<std::string> r = PackReader(zip).read("batch.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "CRC error");
  }
}

// A member is inflated whole when its bytes give exactly the size and CRC-32
// its headers declare; any other member is read by the archive library, which
// judges it: the two readers never disagree.
TEST(PackReader, MembersThatDisagreeWithTheirHeadersAreJudgedByTheArchiveLibrary) {
  // The body is 5013 bytes long, so the cases one short and one over declare 5012 and 5014.
  const std::string body = "{\"plays\": [" + std::string(5000, ' ') + "]}";
  const auto size = static_cast<std::uint32_t>(body.size());
  // The case over the cap declares 67108865 bytes but holds 5013, and its content is returned: a
  // declared size alone does not make a member too large.
  const struct {
    const char* shape;
    ZipMember member;
    const char* read;  // the content, or the error
  } cases[] = {
      {"deflated, size one short", forge::Deflated("m", body).WithSize(size - 1), "the content"},
      {"deflated, size one over", forge::Deflated("m", body).WithSize(size + 1), "the content"},
      {"stored, size one short", forge::Stored("m", body).WithSize(size - 1), "Zip archive inconsistent"},
      {"deflated, size over the cap", forge::Deflated("m", body).WithSize(67108865), "the content"},
      {"deflated, damaged data", forge::Deflated("m", body).Corrupted(), "Zlib error: data error"},
  };
  for (const auto& c : cases) {
    archive::ZipArchive zip = Archive({c.member});
    platform::Result<std::string> r = PackReader(zip).read("m");
    // Content and error are folded into one text so that one comparison covers both outcomes.
    // "other content" makes a read that succeeds with the wrong bytes fail.
    EXPECT_EQ(r ? (*r == body ? "the content" : "other content") : r.error().message(), c.read) << c.shape;
  }
}

// Threads share one reader: members inflated straight from the archive and
// members read by the archive library, which take turns, give what one
// thread reading them in order gives.
TEST(PackReader, ThreadsReadOneArchiveAtOnce) {
  std::vector<ZipMember> members;
  // Members 0, 4, 8 and 12 declare one byte too many and go through the archive library; 1, 5, 9
  // and 13 are damaged and must fail; the other eight are inflated directly. Neighbouring reads
  // therefore switch between the two paths.
  for (int i = 0; i < 16; ++i) {
    const std::string body = "{\"n\": " + std::to_string(i) + std::string(3000, ' ') + "}";
    members.push_back(
        i % 4 == 0
            ? forge::Deflated("m" + std::to_string(i), body).WithSize(static_cast<std::uint32_t>(body.size() + 1))
        : i % 4 == 1 ? forge::Deflated("m" + std::to_string(i), body).Corrupted()
                     : forge::Deflated("m" + std::to_string(i), body));
  }
  const archive::ZipArchive zip = Archive(members);
  const PackReader pack(zip);
  // A failure is recorded as its message, so position i always belongs to member i and errors are
  // compared as strictly as content.
  const auto readAll = [&] {
    std::vector<std::string> got;
    for (int i = 0; i < 16; ++i) {
      platform::Result<std::string> r = pack.read("m" + std::to_string(i));
      got.push_back(r ? *r : r.error().message());
    }
    return got;
  };
  const std::vector<std::string> alone = readAll();
  // Confirms that the baseline really contains a failure; otherwise the comparison below could
  // pass without testing the error path.
  EXPECT_EQ(alone[1], "Zlib error: data error");
  // All four slots exist before the first thread starts, so the vector does not reallocate, and
  // each thread writes only to its own slot without a lock.
  std::vector<std::vector<std::string>> together(4);
  std::vector<std::thread> threads;
  for (auto& got : together) threads.emplace_back([&] { got = readAll(); });
  // The results may be read only after the joins, and destroying a thread that is still joinable
  // would end the program.
  for (std::thread& t : threads) t.join();
  for (const auto& got : together) EXPECT_EQ(got, alone);
}

TEST(PackReader, RefusesEveryMethodButStoredAndDeflated) {
  // Shrunk, imploded, deflate64, bzip2, LZMA, zstd, xz: none is inflated.
  for (const std::uint16_t method : std::initializer_list<std::uint16_t>{1, 6, 9, 12, 14, 93, 95}) {
    // The archive opens in spite of the method, which is judged only when the member is read.
    archive::ZipArchive zip = Archive({forge::Stored("x", "abc").WithMethod(method)});
    PackReader pack(zip);
    EXPECT_TRUE(pack.has("x"));
    platform::Result<std::string> r = pack.read("x");
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().message(), "Compression method not supported") << method;
  }
}

// These archives fail on opening, before a PackReader exists. Entries are numbered from 0, and the
// check relies on the ranges the headers claim, so no data need be inflated.
TEST(PackReader, RefusesArchivesWhoseEntriesShareOrOverrunData) {
  // One MiB of content from a small stream. Entries sharing that stream would multiply the output
  // while the archive hardly grows.
  const ZipMember bomb = forge::Filled("bomb", 1 << 20);
  const struct {
    const char* shape;
    std::vector<ZipMember> members;
    const char* error;
  } cases[] = {
      {"two entries, one stream",
       {bomb, forge::Stored("again", "").SharingDataOf(0)},
       "Zip archive inconsistent: entries 0 and 1 overlap"},
      {"many entries, one stream",
       {forge::Stored("a", "1"), bomb, bomb.SharingDataOf(1), bomb.SharingDataOf(1), bomb.SharingDataOf(1)},
       "Zip archive inconsistent: entries 1 and 2 overlap"},
      {"data runs into the next member",
       {forge::Stored("a", "abc").WithCompressedSize(20), forge::Stored("b", "d")},
       "Zip archive inconsistent: entries 0 and 1 overlap"},
      {"data runs into the directory",
       {forge::Stored("a", "abc").WithCompressedSize(4)},
       "Zip archive inconsistent: the data of entry 0 runs past the central directory"},
      {"data size near 4 GiB",
       {forge::Stored("a", "abc").WithCompressedSize(0xfffffff0)},
       "Zip archive inconsistent: the data of entry 0 runs past the central directory"},
  };
  // One claimed byte too many is enough, as 4 for the 3 bytes of "abc" shows. With 0xfffffff0,
  // adding just the 30 bytes of a local header would wrap past 2^32 in 32-bit arithmetic and make
  // the end look small.
  for (const auto& c : cases) {
    platform::Result<archive::ZipArchive> zip = archive::ZipArchive::FromBytes(forge::Zip(c.members));
    ASSERT_FALSE(zip) << c.shape;
    EXPECT_EQ(zip.error().message(), c.error) << c.shape;
  }
}

// The limit is inclusive: 64 * 2^20 = 67108864 bytes are read, one more is refused. The 2^27 bytes
// of "bomb" are twice the limit.
TEST(PackReader, CapsMembersAtSixtyFourMebibytes) {
  // Deflated runs of one byte: about 64 KiB of archive each.
  archive::ZipArchive zip = Archive({forge::Filled("exact", 67108864, 'a'), forge::Filled("over", 67108865, 'b'),
                                     forge::Filled("bomb", std::uint64_t{1} << 27, '\0')});
  PackReader pack(zip);
  platform::Result<std::string> exact = pack.read("exact");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 67108864u);
  EXPECT_EQ(exact->find_first_not_of('a'), std::string::npos);
  for (const char* name : {"over", "bomb"}) {
    platform::Result<std::string> r = pack.read(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), std::string(name) + " is larger than 67108864 bytes");
  }
}

TEST(PackReader, ExactSizeMemberWithBadChecksumIsRefused) {
  // The checksum is checked at the end even when the content fills the limit.
  archive::ZipArchive zip = Archive({forge::Filled("exact", 67108864).WithCrc(1)});
  platform::Result<std::string> r = PackReader(zip).read("exact");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CRC error");
}

// FromBytes and Open must agree on what is no zip. Open also tells a missing file from an existing
// empty one, which is "Not a zip archive".
TEST(ZipArchive, RefusesWhatIsNotAZip) {
  EXPECT_FALSE(archive::ZipArchive::FromBytes("{\"format\": \"velmo.evidence/1\"}"));
  EXPECT_FALSE(archive::ZipArchive::FromBytes(""));
  forge::WriteFile(support::TempPath("plain.json"), "{}");
  platform::Result<archive::ZipArchive> plain = archive::ZipArchive::Open(support::TempPath("plain.json").string());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "Not a zip archive");
  platform::Result<archive::ZipArchive> missing = archive::ZipArchive::Open(support::TempPath("no-such.zip").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file");
  forge::WriteFile(support::TempPath("empty.zip"), "");
  platform::Result<archive::ZipArchive> empty = archive::ZipArchive::Open(support::TempPath("empty.zip").string());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Not a zip archive");
  // An archive without members is a zip archive, and holds nothing.
  platform::Result<archive::ZipArchive> none = archive::ZipArchive::FromBytes(forge::Zip({}));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(PackReader(*none).has("manifest.json"));
  // Cut short: the central directory is gone.
  const std::string whole = forge::Zip({forge::Stored("a", "abc")});
  // An end record without a comment takes 22 bytes, so dropping 10 leaves it incomplete.
  EXPECT_FALSE(archive::ZipArchive::FromBytes(whole.substr(0, whole.size() - 10)));
}

TEST(ZipArchive, OpensAFileOnDisk) {
  const std::filesystem::path path = support::TempPath("pack.zip");
  forge::WriteFile(path, forge::Zip({forge::Deflated("manifest.json", "{}")}));
  platform::Result<archive::ZipArchive> zip = archive::ZipArchive::Open(path.string());
  ASSERT_TRUE(zip) << zip.error().message();
  EXPECT_EQ(PackReader(*zip).read("manifest.json").value(), "{}");
}

}  // namespace
}  // namespace evidence
