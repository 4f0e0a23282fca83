// Keccak-256 with the original Keccak padding (domain byte 0x01), as Ethereum
// and the OpenTimestamps operation 0x67 use it. This is not SHA3-256, which
// pads with 0x06 and so gives different digests for every message. OpenSSL 3.0
// offers no legacy Keccak digest, so the sponge lives here.
//
//   std::string d = ots::Keccak256("abc");
//   // HexEncode(d) == "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"
#pragma once

#include <string>
#include <string_view>

namespace ots {

// The 32-byte Keccak-256 digest of `bytes` (Keccak-f[1600], rate 136 bytes,
// capacity 512 bits, padding 0x01 ... 0x80).
std::string Keccak256(std::string_view bytes);

}  // namespace ots
