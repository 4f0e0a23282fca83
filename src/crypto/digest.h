// SHA-256, whole or streamed, from the program's own OpenSSL context. A
// failure of the library (no memory, no algorithm) is thrown as
// std::bad_alloc or crypto::LibraryFailure: it says nothing about the bytes.
//
//   std::string d = Sha256(bytes);          // 32 raw bytes
//   Sha256Stream s; s.Update(a); s.Update(b); std::string d2 = s.Final();
#pragma once

#include <string>
#include <string_view>

#include "crypto/openssl.h"

namespace crypto {

std::string Sha256(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
// The same 32 bytes written to `out`, with no allocation: for callers that
// hash millions of short texts.
void Sha256Into(std::string_view bytes, char* out);

class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view bytes);
  std::string Final();  // 32 raw bytes; the stream is spent afterwards

 private:
  EvpMdCtxPtr ctx_;
};

}  // namespace crypto
