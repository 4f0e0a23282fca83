/*
 * Verifies the signed document first and parses only the content that yields, then returns the
 * parsed body together with those same octets.
 */
#include "seal/stats_seal.h"

#include "envelope/status.h"

namespace seal {

platform::Result<StatsSeal> VerifyStatsSeal(std::string_view file, const pki::Pool& roots,
                                            const platform::Instant& at) {
  VV_ASSIGN_OR_RETURN(std::string content, envelope::VerifyStatusDocument(file, roots, at));
  VV_ASSIGN_OR_RETURN(pop::SealBody body, pop::ParseSealBody(content));
  return StatsSeal{std::move(body), std::move(content)};
}

}  // namespace seal
