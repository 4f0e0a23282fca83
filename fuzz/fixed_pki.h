// What the targets that reach past signatures share: the tests' forge PKI
// made from a fixed sequence of random numbers, so that its keys (and every
// document the seeds hold, signed under them) are the same in every run.
//
//   const forge::TestPki& pki = fuzz::FixedPki();
//   std::string doc = forge::StatusDocument(content, pki.status);
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "support/forge_pki.h"

namespace fuzz {

namespace detail {

inline std::uint64_t state = 0x5eed;

inline int FixedBytes(unsigned char* out, int n) {
  for (int i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out[i] = static_cast<unsigned char>(state >> 56);
  }
  return 1;
}
inline int Ready() { return 1; }

}  // namespace detail

// Replaces OpenSSL's random numbers for the whole process (a fuzzing harness
// only: keys and signatures become predictable).
inline void FixRandom() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  static RAND_METHOD method = {nullptr, detail::FixedBytes, nullptr, nullptr, detail::FixedBytes, detail::Ready};
  RAND_set_rand_method(&method);
#pragma GCC diagnostic pop
}

inline const forge::TestPki& FixedPki() {
  static const forge::TestPki& pki = (FixRandom(), forge::Pki());
  return pki;
}

// Members written one after the other, each after a line "@@ NAME" (at the
// start of the input or after a line feed); text before the first such line
// is ignored.
inline std::vector<std::pair<std::string, std::string>> Members(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  constexpr std::string_view kMark = "@@ ";
  std::size_t at = text.starts_with(kMark) ? 0 : text.find("\n@@ ");
  if (at != std::string_view::npos && at != 0) ++at;
  while (at != std::string_view::npos) {
    const std::size_t name_end = text.find('\n', at);
    if (name_end == std::string_view::npos) {
      out.emplace_back(std::string(text.substr(at + kMark.size())), std::string());
      break;
    }
    std::size_t next = text.find("\n@@ ", name_end);
    const std::size_t content_end = next == std::string_view::npos ? text.size() : next;
    out.emplace_back(std::string(text.substr(at + kMark.size(), name_end - at - kMark.size())),
                     std::string(text.substr(name_end + 1, content_end - name_end - 1)));
    at = next == std::string_view::npos ? next : next + 1;
  }
  return out;
}

}  // namespace fuzz
