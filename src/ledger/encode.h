// Ledger records as JSON, the way the service publishes them: every member of
// a leaf except "kind" is left out when it is empty, and `At` is never
// written. The result is a canonical JSON value, so Marshal gives the file
// bytes. Used to issue samples and fixtures; verification only reads.
//
//   Result<std::string> text = jcs::Marshal(ledger::ProofJSON(proof));
#pragma once

#include <cstddef>

#include "jcs/jcs.h"
#include "ledger/inputs.h"
#include "ledger/leaf.h"
#include "ledger/merkle.h"
#include "ledger/proof.h"

namespace ledger {

jcs::Value LeafJSON(const Leaf& leaf);
jcs::Value StepJSON(const Step& step);
jcs::Value ProofJSON(const Proof& proof);
jcs::Value InputsJSON(const Inputs& inputs);

// The inclusion proof of the leaf at `index` of a day's record (as NewInputs
// builds it). `index` must be below the number of leaves.
Proof ProofOf(const Inputs& inputs, std::size_t index);

}  // namespace ledger
