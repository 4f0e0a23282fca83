// Builders for hand-made timestamp files.
//
//   std::string f = header() + bitcoin(358391);   // a root with one attestation
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ots/ots.h"

namespace ots_test {

inline std::string varint(std::uint64_t n) {
  std::string out;
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  return out;
}

inline std::string varbytes(std::string_view bytes) { return varint(bytes.size()) + std::string(bytes); }

inline const std::string kDigest(32, '\x11');

// Magic, version 1, the SHA-256 file hash and the digest.
inline std::string header(const std::string& digest = kDigest) {
  return std::string(ots::kMagic) + "\x01\x08" + digest;
}

inline std::string op(std::uint8_t tag) { return std::string(1, static_cast<char>(tag)); }
inline std::string appendOp(std::string_view arg) { return op(0xf0) + varbytes(arg); }
inline std::string prependOp(std::string_view arg) { return op(0xf1) + varbytes(arg); }

// An attestation entry (without a continuation marker).
inline std::string attestation(std::string_view tag, std::string_view payload) {
  return std::string(1, '\0') + std::string(tag) + varbytes(payload);
}
inline std::string bitcoin(std::uint64_t height) { return attestation(ots::kBitcoinTag, varint(height)); }
inline std::string pending(std::string_view uri) { return attestation(ots::kPendingTag, varbytes(uri)); }

// The continuation marker that precedes every entry of a node but the last.
inline const std::string kMore = "\xff";

}  // namespace ots_test
