// Reading ledger records from parsed JSON by the lenient rules: member names
// match without regard to letter case (an exact match preferred), unknown
// members are ignored, the later of two equal members wins, null leaves a
// member as it is, a value of the wrong JSON type is an error.
//
//   auto doc = json::Parse(bytes);
//   ledger::Proof p;
//   platform::Status s = ledger::DecodeProof(*doc, json::Where{"ledger.Proof", ""}, p);
//   // json: member "index" of Proof: expected an integer, found a string
//
// `where` names the record type and the member path for messages; a nested
// record reports its own type with the full path ("Leaf.leaf.kind").
#pragma once

#include <cstddef>
#include <optional>

#include "json/decode.h"
#include "json/json.h"
#include "ledger/inputs.h"
#include "ledger/leaf.h"
#include "ledger/merkle.h"
#include "ledger/proof.h"
#include "progress/progress.h"

namespace ledger {

platform::Status DecodeLeaf(const json::Value& v, const json::Where& where, Leaf& out);
platform::Status DecodeStep(const json::Value& v, const json::Where& where, Step& out);
platform::Status DecodeProof(const json::Value& v, const json::Where& where, Proof& out);
platform::Status DecodeInputs(const json::Value& v, const json::Where& where, Inputs& out);

// The same for a whole document, with the record's own type name.
platform::Status DecodeProof(const json::Value& v, Proof& out);
platform::Status DecodeInputs(const json::Value& v, Inputs& out);

// An inputs file read for Check alone: as DecodeInputs (the same rules, the
// same messages), but the leaves go into `Summary` one at a time and are not
// kept, so a large day costs little beyond its text. A counter, when given,
// gets the number of leaves as its total and counts the leaves read.
platform::Status DecodeInputsForCheck(const json::Value& v, Inputs& out, progress::Counter* progress = nullptr);

// The same for a day whose leaves were summarized apart (ReadPlainDay):
// `skeleton` is the file with its leaves list emptied, that empty list
// standing at `leavesAt`, and `leaves` is what it held. The result and
// messages are those DecodeInputsForCheck gives for the whole file. Nothing
// when the skeleton names other leaves too (a second member taken as
// "leaves", or a null one): the whole file must then be decoded.
std::optional<platform::Status> DecodeInputsAround(const json::Value& skeleton, std::size_t leavesAt,
                                                   LeafSummary&& leaves, Inputs& out);

}  // namespace ledger
