// Device signatures over play batch bodies.
//
// A screen device signs the exact bytes of each batch it sends with ECDSA
// over SHA-256 and writes the signature as 64 bytes, r then s, each 32 bytes
// big-endian, encoded in URL-safe base64 without padding (86 characters).
//
//   bool ok = devsig::Verify(key.get(), body, "q0e8Zr...");  // 86 characters; never an error, only true or false
#pragma once

#include <string_view>

#include <openssl/evp.h>

namespace devsig {

// True when `signature` is a valid device signature of `body` under `key`.
// Line feeds and carriage returns in the text are skipped; any other
// character outside the URL-safe alphabet (padding included), a length other
// than 64 bytes, a key that is not an EC key, or a failed ECDSA check gives
// false. No ECDSA work is done for a text of the wrong shape.
bool Verify(EVP_PKEY* key, std::string_view body, std::string_view signature);
// The same check given the body's SHA-256 (32 bytes), for callers that hash
// the body anyway.
bool VerifyDigest(EVP_PKEY* key, std::string_view sha256, std::string_view signature);

}  // namespace devsig
