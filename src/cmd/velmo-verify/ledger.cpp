#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "cmd/velmo-verify/commands.h"
#include "ledger/decode.h"
#include "ledger/proof.h"
#include "platform/utf8.h"

namespace cli {

namespace {

// The 1-based place of a leaf, printed as the proof states it. The index is
// not examined, so it may be anything a file holds, the largest int included.
std::string place(std::int64_t index) {
  std::int64_t n = 0;
  if (__builtin_add_overflow(index, 1, &n)) return "9223372036854775808";
  return fmt::format("{}", n);
}

}  // namespace

// Not built yet: refuses every command line rather than pretend to verify.
void ledgerCmd(const Args&) { usage(); }

// inclusion --proof FILE.json --approval NUMBER: the approval's event is a
// leaf of a digested ledger day.
void inclusion(const Args& args) {
  auto options = flags(args, {"--proof", "--approval"});
  const std::string& path = options["--proof"];
  const std::string& approval = options["--approval"];
  if (path.empty() || approval.empty()) usage();

  ledger::Proof proof;
  readJSONWith(path, [&](const json::Value& v) { return ledger::DecodeProof(v, proof); });

  // Approval numbers are issued in capitals; users may type them in small letters.
  const std::string number = utf8::ToUpper(approval);
  if (auto checked = proof.Check(number); !checked) fail(2, "BAD_PROOF", checked.error().message());

  out(fmt::format("OK {} {}, leaf {} of {} on {}, digest {}\n", proof.Leaf.ApprovalNumber, proof.Leaf.Kind,
                  place(proof.Index), proof.LeafCount, proof.Day, proof.Digest));
}

}  // namespace cli
