// A fuzzed approval manifest in an envelope signed under the test PKI with
// the usual signed attributes: the manifest decoder, the match with the
// attributes and the validity days are reached past the signature.
#include <cstddef>
#include <cstdint>
#include <string>

#include "envelope/approval.h"
#include "fixed_pki.h"
#include "support/forge_cms.h"
#include "tz/tz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = tz::Load().has_value();
  if (!loaded) __builtin_trap();
  static const forge::TestPki& pki = fuzz::FixedPki();
  static const pki::Pool roots = forge::PoolOf({pki.root});
  static const platform::Instant signed_at = forge::At("2025-02-27T10:00:00Z");
  forge::SignedDataSpec spec;
  spec.content.assign(reinterpret_cast<const char*>(data), size);
  spec.certs = {pki.intermediate, pki.approval};
  spec.signers = {forge::Signer{.cert = pki.approval,
                                .attrs = forge::ApprovalAttrs({.signingTime = signed_at,
                                                               .approvalNumber = "KZ-2025-000123",
                                                               .authority = "AUTH-7",
                                                               .env = "prod",
                                                               .expiry = forge::AlmatyEndOfDay("2025-03-31")})}};
  envelope::BytesStream media("approved media file\n");
  const envelope::Verdict v = envelope::VerifyWith(forge::SignedData(spec), media, roots,
                                                   platform::Instant{1741600000, 0},
                                                   [](std::string_view) -> platform::Status { return {}; });
  if (v.code() == envelope::kOK && (!v.manifest || v.failure)) __builtin_trap();
  return 0;
}
