// The ledger checks: a digested day against its timestamp proof, and one
// approval's event as a leaf of a digested day.
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "ledger/decode.h"
#include "ledger/inputs.h"
#include "ledger/plain_day.h"
#include "ledger/proof.h"
#include "ots/block_header.h"
#include "ots/ots.h"
#include "platform/utf8.h"
#include "velmo/frame.h"
#include "velmo/services.h"

namespace velmo {

namespace {

// A day's inputs file named on the command line, in the plain shape the
// service writes, read in one streamed pass; nothing when it is another kind
// of file or in another shape (ledger::ReadPlainDay).
std::optional<platform::Status> readPlainDayFile(const std::string& path, ledger::Inputs& inputs,
                                                 progress::Counter* counter) {
  // Only a regular file: opening a named pipe here would take its writer's
  // data away from the whole-file reader, or wait for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;  // the whole-file reader names the fault
  std::optional<platform::Status> read;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    read = ledger::ReadPlainDay(
        [fd](char* into, std::size_t size) -> std::ptrdiff_t {
          for (;;) {
            const ssize_t n = ::read(fd, into, size);
            if (n >= 0 || errno != EINTR) return n;
          }
        },
        inputs, counter);
  }
  ::close(fd);
  return read;
}

// The day's inputs, read for the check: a plain day in one pass, any other
// file whole, with the same result and messages.
platform::Status readInputs(const Input& input, ledger::Inputs& inputs, progress::Counter* counter) {
  if (!input.bytes && input.stream == nullptr) {
    if (std::optional<platform::Status> plain = readPlainDayFile(input.name, inputs, counter)) {
      if (!*plain) return platform::Fail(input.name + ": " + plain->error().message());
      return platform::Ok();
    }
    inputs = ledger::Inputs{};
  }
  return ReadJson(input, [&](const json::Value& v) { return ledger::DecodeInputsForCheck(v, inputs, counter); });
}

// The day's inputs recompute to the digest the timestamp proof stamps, and
// the proof reaches a Bitcoin block (whose header is checked with the
// explorer the caller names).
LedgerOutcome RunLedger(const LedgerRequest& request) {
  LedgerOutcome o = Begin<LedgerOutcome>(Check::kLedger);
  ledger::Inputs inputs;
  if (auto read = readInputs(request.inputs, inputs, CounterOf(request.progress)); !read)
    return BadInput(std::move(o), read.error().message());
  o.details.day = inputs.Day;
  if (auto day = inputs.CheckDay(request.day); !day)
    return Finish(std::move(o), Code::kBadLedger, day.error().message());
  if (auto checked = inputs.Check(); !checked) return Finish(std::move(o), Code::kBadLedger, checked.error().message());

  auto otsBytes = Read(request.ots);
  if (!otsBytes) return BadInput(std::move(o), otsBytes.error().message());
  auto proof = ots::Parse(*otsBytes);
  if (!proof) return Finish(std::move(o), Code::kBadProof, proof.error().message());

  if (auto stamped = inputs.CheckStamped(proof->Digest); !stamped)
    return Finish(std::move(o), Code::kDigestMismatch, stamped.error().message());
  o.details.digest = inputs.Digest;
  o.details.leafCount = inputs.LeafCount;
  o.out += fmt::format("digest {} recomputed from {} leaf(s) and the anchor of {}\n", inputs.Digest, inputs.LeafCount,
                       inputs.Day);

  const ots::BitcoinHeightResult height = proof->BitcoinHeight();
  if (!height.Found)
    return Finish(std::move(o), Code::kPending, "the proof has no Bitcoin attestation yet; fetch it again later");
  o.details.bitcoinHeight = height.Height;

  if (!request.explorer.empty()) {
    const ots::Explorer explorer =
        ExplorerAt(request.explorer, kFetchLimit, platform::Deadline::After(kHeaderCheckBudget));
    if (auto checked = ots::CheckBlockHeaders(ots::BitcoinAttestations(*proof), explorer); !checked)
      return Finish(std::move(o), Code::kBlockMismatch, checked.error().message());
    o.details.headerChecked = true;
    o.out += fmt::format("OK Bitcoin block {}, merkle root matches the block header from {}\n", height.Height,
                         request.explorer);
    return o;
  }
  o.out += fmt::format(
      "OK proof carries Bitcoin block {}; the block header was not checked (use --btc-header-url, or ots verify)\n",
      height.Height);
  return o;
}

InclusionOutcome RunInclusion(const Input& input, std::string_view approvalNumber) {
  InclusionOutcome o = Begin<InclusionOutcome>(Check::kInclusion);
  ledger::Proof proof;
  if (auto read = ReadJson(input, [&](const json::Value& v) { return ledger::DecodeProof(v, proof); }); !read)
    return BadInput(std::move(o), read.error().message());

  // Approval numbers are issued in capitals; users may type them in small letters.
  const std::string number = platform::utf8::ToUpper(approvalNumber);
  if (auto checked = proof.Check(number); !checked)
    return Finish(std::move(o), Code::kBadProof, checked.error().message());

  o.details = InclusionDetails{.approvalNumber = proof.Leaf.ApprovalNumber,
                               .kind = proof.Leaf.Kind,
                               .index = proof.Index,
                               .leafCount = proof.LeafCount,
                               .day = proof.Day,
                               .digest = proof.Digest};
  o.out += fmt::format("OK {} {}, leaf {} of {} on {}, digest {}\n", proof.Leaf.ApprovalNumber, proof.Leaf.Kind,
                       Place(proof.Index), proof.LeafCount, proof.Day, proof.Digest);
  return o;
}

}  // namespace

LedgerOutcome VerifyLedger(const LedgerRequest& request) {
  return Guard<LedgerOutcome>(Check::kLedger, [&] { return RunLedger(request); });
}

InclusionOutcome VerifyInclusion(const Input& proof, std::string_view approvalNumber) {
  return Guard<InclusionOutcome>(Check::kInclusion, [&] { return RunInclusion(proof, approvalNumber); });
}

}  // namespace velmo
