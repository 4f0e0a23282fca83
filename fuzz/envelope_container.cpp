// Arbitrary octets through the raw signed-data readers: the DER splitter, the
// one-signer views, and the readers of signed attribute values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envelope/der.h"
#include "envelope/outer.h"
#include "envelope/signed_data.h"
#include "envelope/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto p = envelope::internal::splitSignedData(bytes)) {
    // Rebuilding with the file's own contents must stay within the input's size.
    auto same = envelope::internal::reassemble(*p, p->digests.content, p->certs.content, p->signers.content);
    if (!same || same->size() > size + 64) __builtin_trap();
  }
  (void)envelope::internal::view(bytes, true);
  (void)envelope::internal::view(bytes, false);

  std::string_view rest = bytes;
  while (!rest.empty()) {
    auto e = envelope::der::Read(rest);
    if (!e) break;
    if (e->full.size() > size) __builtin_trap();
    if (e->tag == 6) (void)envelope::der::DottedOID(e->content);
  }
  (void)envelope::parseTime(bytes);
  (void)envelope::characterString(bytes);
  (void)envelope::octetString(bytes);
  return 0;
}
