// Signer roles of a two-signer approval envelope, and the outer view: the
// same signed-data file cut down, byte for byte, to the outer signer alone,
// so that an outside verification service can check the outer signature as
// an ordinary one-signer CMS file.
//
//   VV_ASSIGN_OR_RETURN(std::string view, envelope::OuterView(file));
//
// Everything that is not rebuilt (version, encapsulated content, crls, the
// kept signer info) is copied from the file's own octets.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "envelope/der.h"
#include "envelope/signed_data.h"
#include "platform/error.h"

namespace envelope {

// The steps of OuterView, reached by tests; not part of the package's interface.
namespace internal {

// A SignedData split into its raw DER elements.
struct Parts {
  std::vector<der::Element> elems;  // every element directly inside SignedData, in order
  der::Element digests;             // the digestAlgorithms SET
  der::Element certs;               // the [0] certificates
  der::Element signers;             // the signerInfos SET
};

// (inner index, outer index) of a file with exactly two signers: the inner
// one is the only signer whose certificate carries the approval signing usage.
platform::Result<std::pair<std::size_t, std::size_t>> signerRoles(const SignedData& sd);

// Splits the ContentInfo at the front of the file (what follows it is ignored).
// The returned elements point into `file`.
platform::Result<Parts> splitSignedData(std::string_view file);

// One constructed element of the given class and tag number.
platform::Result<std::string> wrap(std::uint8_t cls, std::uint32_t tag, std::string_view content);

// A whole ContentInfo from the split parts with three contents replaced.
platform::Result<std::string> reassemble(const Parts& p, std::string_view digestsContent, std::string_view certsContent,
                                         std::string_view signersContent);

// A one-signer signed-data file keeping the outer signer (outer) or the inner one.
platform::Result<std::string> view(std::string_view file, bool outer);

}  // namespace internal

// The envelope as the one-signer file of its outer signer, for the signature service.
platform::Result<std::string> OuterView(std::string_view file);

}  // namespace envelope
