// STAND-IN for the Merkle operations of the package `ledger`, kept only until
// that package is merged: `Step`, `DecodeStep`, `Root` and `VerifyPath` with
// the ledger's interface. When `src/ledger` lands, delete this file and its
// .cpp, include the ledger header in seal.h and link `ledger`.
//
//   std::string root = ledger::Root({a, b, c});              // N(N(a, b), c)
//   ledger::VerifyPath(c, {{"left", HexEncode(N(a, b))}}, root)  // true
//
// Inner nodes are SHA-256(0x01, left, right); leaves enter unchanged; the
// left subtree holds the largest power of two below the leaf count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/json_decode.h"

namespace ledger {

struct Step {
  std::string Side;  // "left" or "right": where the sibling stands
  std::string Hash;  // the sibling, 64 hexadecimal characters (either case)
};

platform::Status DecodeStep(const json::Value& v, const json::Where& where, Step& out);

// The root over the leaf values, in list order.
std::string Root(const std::vector<std::string>& leaves);

// True when the path leads from the leaf value to the root.
bool VerifyPath(std::string_view leaf, const std::vector<Step>& path, std::string_view root);

}  // namespace ledger
