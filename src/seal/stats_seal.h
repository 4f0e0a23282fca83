// The signed daily stats seal: a one-signer status document whose content is
// the seal body.
//
//   Result<StatsSeal> s = seal::VerifyStatsSeal(der, roots, at);
//   if (s) use(s->Body.Root, s->Content);   // Content: the signed octets as in the file
#pragma once

#include <string>
#include <string_view>

#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"
#include "pop/seal.h"

namespace seal {

struct StatsSeal {
  pop::SealBody Body;   // the body as the strict seal reader reads it
  std::string Content;  // the signed content, octet for octet
};

// Verifies the document as a status document (envelope::VerifyStatusDocument,
// its errors unchanged), then reads the content with pop::ParseSealBody (its
// errors unchanged).
platform::Result<StatsSeal> VerifyStatsSeal(std::string_view file, const pki::Pool& roots, const platform::Instant& at);

}  // namespace seal
