// The outer verifier of the approval check: the national-PKI signature of a
// two-signer envelope is checked by an NCANode service at the address the
// user names with "--ncanode".
//
//   auto outer = makeOuterVerifier("http://127.0.0.1:14579");
//   if (!outer) failInput(outer.error().message());  // "ncanode: \"ftp://x\" is not an http URL"
#pragma once

#include <string>

#include "envelope/approval.h"
#include "platform/error.h"

namespace cli {

// A verifier that posts the outer view to the service under a 30-second
// deadline and returns the service's verdict as an error or success; an
// error when the address is not usable.
platform::Result<envelope::OuterVerifier> makeOuterVerifier(const std::string& url);

}  // namespace cli
