// The public test vectors kept in tests/vectors (JSONTestSuite, RFC 8785,
// Keccak KATs, Wycheproof, OpenTimestamps): one way to find and read them
// for every test that runs through them.
//
//   std::string text = support::ReadVector("keccak-256-kat/ShortMsgKAT_256.txt");
//   for (const auto& e : std::filesystem::directory_iterator(support::VectorPath("jsontestsuite/test_parsing")))
//     use(support::ReadVector(e.path()));
#pragma once

#include <filesystem>
#include <string>

namespace support {

// The vector file or folder at `relative` under tests/vectors (an absolute
// path is returned as it is).
std::filesystem::path VectorPath(const std::filesystem::path& relative);

// The whole file, bytes as stored. A file that cannot be read fails the
// running test with its path and gives the empty text.
std::string ReadVector(const std::filesystem::path& relative);

}  // namespace support
