// PEM blocks, found the way the common PEM decoders find them: text around
// and between blocks is skipped, and a block whose lines do not form a
// well-made block (mismatched END line, bad base64) is passed over as text.
//
//   for (const PemBlock& b : PemBlocks(text)) if (b.type == "CERTIFICATE") ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace crypto {

struct PemBlock {
  std::string type;   // the text between "-----BEGIN " and "-----"
  std::string bytes;  // the decoded body
  bool hasHeaders = false;
};

std::vector<PemBlock> PemBlocks(std::string_view text);

}  // namespace crypto
