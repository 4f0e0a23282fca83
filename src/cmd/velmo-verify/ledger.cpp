#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "cmd/velmo-verify/blockheader.h"
#include "cmd/velmo-verify/commands.h"
#include "cmd/velmo-verify/progress_line.h"
#include "ledger/decode.h"
#include "ledger/inputs.h"
#include "ledger/proof.h"
#include "ots/ots.h"
#include "platform/encoding.h"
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

// ledger --day DAY --ots FILE.ots --inputs FILE.json [--btc-header-url URL]:
// the day's inputs recompute to the digest that the timestamp proof stamps,
// and the proof has reached a Bitcoin block (whose header is checked with
// the explorer the user names).
void ledgerCmd(const Args& args) {
  auto options = flags(args, {"--day", "--ots", "--inputs", "--btc-header-url"});
  const std::string& day = options["--day"];
  const std::string& otsPath = options["--ots"];
  const std::string& inputsPath = options["--inputs"];
  const std::string& explorer = options["--btc-header-url"];
  if (day.empty() || otsPath.empty() || inputsPath.empty()) usage();

  ledger::Inputs inputs;
  progress::Counter read;
  ProgressLine line(read, "leaf(s) read");
  readJSONWith(inputsPath, [&](const json::Value& v) { return ledger::DecodeInputsForCheck(v, inputs, &read); });
  if (inputs.Day != day) fail(2, "BAD_LEDGER", fmt::format("the inputs are for {}, not {}", inputs.Day, day));
  auto dayChecked = inputs.Check();
  line.Stop();
  if (!dayChecked) fail(2, "BAD_LEDGER", dayChecked.error().message());

  const std::string otsBytes = readFile(otsPath);
  auto proof = ots::Parse(otsBytes);
  if (!proof) fail(2, "BAD_PROOF", proof.error().message());

  const std::string stamped = platform::HexEncode(proof->Digest);
  if (stamped != inputs.Digest)
    fail(3, "DIGEST_MISMATCH", fmt::format("the proof stamps {}, the day's digest is {}", stamped, inputs.Digest));
  out(fmt::format("digest {} recomputed from {} leaf(s) and the anchor of {}\n", inputs.Digest, inputs.LeafCount,
                  inputs.Day));

  const ots::BitcoinHeightResult height = proof->BitcoinHeight();
  if (!height.Found) fail(6, "PENDING", "the proof has no Bitcoin attestation yet; fetch it again later");

  if (!explorer.empty()) {
    if (auto checked = checkHeader(explorer, *proof); !checked) fail(8, "BLOCK_MISMATCH", checked.error().message());
    out(fmt::format("OK Bitcoin block {}, merkle root matches the block header from {}\n", height.Height, explorer));
    return;
  }
  out(fmt::format(
      "OK proof carries Bitcoin block {}; the block header was not checked (use --btc-header-url, or ots verify)\n",
      height.Height));
}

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
  const std::string number = platform::utf8::ToUpper(approval);
  if (auto checked = proof.Check(number); !checked) fail(2, "BAD_PROOF", checked.error().message());

  out(fmt::format("OK {} {}, leaf {} of {} on {}, digest {}\n", proof.Leaf.ApprovalNumber, proof.Leaf.Kind,
                  place(proof.Index), proof.LeafCount, proof.Day, proof.Digest));
}

}  // namespace cli
