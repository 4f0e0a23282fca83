// libvelmo-verify: every check of the velmo-verify command line as a function
// that returns a value. One entry per command; the command line is a thin
// client that parses its arguments, calls one entry, writes the outcome's two
// texts and exits with its status.
//
//   #include <velmo/verify.h>
//
//   const velmo::Roots roots = velmo::Roots::FromFile("root.pem");   // once
//   velmo::EvidenceOptions options;
//   options.at = velmo::Instant::Parse("2024-05-02T00:00:00Z");
//   velmo::EvidenceOutcome o = velmo::VerifyEvidence(roots, velmo::Input::File("pack.zip"), options);
//   // o.code == velmo::Code::kOK, o.status == 0, o.details.plays == 1200,
//   // o.out == "1 batch(es) verified, 1200 play(s) recounted, 1 seal(s) checked\n...OK\n"
//
// Threads: any number of threads may call the entries at once, on different
// or the same inputs, sharing one Roots (it is read only). An Input that
// holds a stream is read by the entry that receives it and must not be used
// by another thread meanwhile.
//
// Failures: an entry never throws and never ends the process. An input that
// cannot be used gives Code::kBadInput (status 64, err "velmo-verify: ..."),
// memory running out or a library that does not start Code::kInternal
// (status 70). Everything else is the check's own result code.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmo/export.h"
#include "velmo/outcome.h"
#include "velmo/roots.h"

namespace velmo {

// The library's version, "MAJOR.MINOR.PATCH"; the major version is the one
// in the shared object's name (libvelmo-verify.so.0).
VELMO_API std::string_view Version();

// The threads one check may use for its own work (a large ledger day or pack
// is spread over the usable cores): at most `threads` from now on, 0 (the
// default) for every usable core. A caller that runs checks side by side in
// several processes sets each process's share, so that their threads do not
// take turns on the same cores. Outcomes are the same whatever the number.
VELMO_API void SetThreadsPerCheck(unsigned threads);

// An instant in UTC: seconds since the Unix epoch and nanoseconds.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 to 999,999,999

  // The system clock now.
  VELMO_API static Instant Now();
  // An RFC 3339 time ("2024-05-02T00:00:00Z", "2024-05-02T05:00:00.5+05:00"),
  // or nothing when the text is not one.
  VELMO_API static std::optional<Instant> Parse(std::string_view rfc3339);
};

// How far a long check has got, for showing it while the check runs: an
// evidence check counts the batches checked of the batches listed, a ledger
// check the leaves read (total 0 while unknown). Read it from any thread; a
// check given none counts nothing.
class VELMO_API Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  std::uint64_t done() const;
  std::uint64_t total() const;

  struct Impl;
  // The library's own counter.
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// What a check reads: a file named by its path, bytes held in memory, or a
// stream read to its end. `name` stands for the input in messages where the
// command line shows a file's path (a path's name is the path).
struct Input {
  std::string name;
  std::optional<std::string> bytes;  // set: the bytes themselves
  std::istream* stream = nullptr;    // set: read from here (not owned)

  static Input File(std::string path) { return Input{std::move(path), std::nullopt, nullptr}; }
  static Input Bytes(std::string bytes, std::string name = "input") {
    return Input{std::move(name), std::move(bytes), nullptr};
  }
  static Input Stream(std::istream& stream, std::string name = "input") {
    return Input{std::move(name), std::nullopt, &stream};
  }
};

// The instant the signatures, validity periods and lists are judged at;
// absent means the time of the call.
struct CheckOptions {
  std::optional<Instant> at;
};

// The approval check: `ncanode` is the address of an NCANode service that
// checks the outer signature of a two-signer envelope ("" for none: such an
// envelope then gives OUTER_NOT_VERIFIED).
struct ApprovalOptions {
  std::optional<Instant> at;
  std::string ncanode;
};

// Checks an approval envelope against the media file it approves. The roots
// are judged first, then the envelope is read, then the media; the media is
// hashed only after every signature check has passed, in constant memory.
// Codes: OK, BAD_SIGNATURE, HASH_MISMATCH, NOT_YET_VALID, EXPIRED_APPROVAL,
// OUTER_NOT_VERIFIED, OUTER_INVALID, BAD_INPUT, INTERNAL.
VELMO_API ApprovalOutcome VerifyApproval(const Roots& roots, const Input& media, const Input& envelope,
                                         const ApprovalOptions& options = {});

// Checks a signed revocation list. Codes: OK, BAD_LIST (an expired list too),
// BAD_INPUT, INTERNAL.
VELMO_API RevocationsOutcome VerifyRevocations(const Roots& roots, const Input& document,
                                               const CheckOptions& options = {});

// Checks a signed daily audit anchor. Codes: OK, BAD_ANCHOR, BAD_INPUT, INTERNAL.
VELMO_API AnchorOutcome VerifyAnchor(const Roots& roots, const Input& document, const CheckOptions& options = {});

// The ledger check: the day's inputs recompute to the digest that the
// timestamp proof stamps, and the proof reaches a Bitcoin block. With an
// explorer address the block header is fetched and compared (two plain GET
// requests per attestation, 20 s each, 5 minutes in all).
struct LedgerRequest {
  std::string day;       // YYYY-MM-DD
  Input ots;             // the OpenTimestamps proof
  Input inputs;          // the day's inputs file (JSON)
  std::string explorer;  // "" for none
  Progress* progress = nullptr;
};
// Codes: OK, BAD_LEDGER, BAD_PROOF, DIGEST_MISMATCH, PENDING, BLOCK_MISMATCH,
// BAD_INPUT, INTERNAL.
VELMO_API LedgerOutcome VerifyLedger(const LedgerRequest& request);

// The inclusion check: the approval's event is a leaf of a digested ledger
// day. The approval number may be given in small letters. Codes: OK,
// BAD_PROOF, BAD_INPUT, INTERNAL.
VELMO_API InclusionOutcome VerifyInclusion(const Input& proof, std::string_view approvalNumber);

// The seal check: a daily stats seal is signed under the roots, its readable
// body is the signed one, the batch (when a batch proof is given) is one of
// its rows, and the seal is a leaf of a digested ledger day. Each part that
// passes adds its "OK" line to `out` at once. Codes: OK, BAD_SEAL,
// BAD_BATCH_PROOF, PENDING_LEDGER, BAD_LEDGER_PROOF, BAD_INPUT, INTERNAL.
struct SealOptions {
  std::optional<Instant> at;
  std::optional<Input> batchProof;
};
VELMO_API SealOutcome VerifySeal(const Roots& roots, const Input& seal, const SealOptions& options = {});

// The evidence check: one evidence pack end to end (manifest signature,
// files, credentials, batches and their recount, seals, billing lines), the
// first failure ending it.
struct EvidenceOptions {
  std::optional<Instant> at;
  Progress* progress = nullptr;
};
// Codes: OK, PARTIAL, PENDING_LEDGER, BAD_SIGNATURE, HASH_MISMATCH,
// ROOT_MISMATCH, UNKNOWN_CREDENTIAL, RECOUNT_MISMATCH, BAD_LEDGER_PROOF,
// UNKNOWN_FORMAT, BAD_MANIFEST, BAD_INPUT, INTERNAL.
VELMO_API EvidenceOutcome VerifyEvidence(const Roots& roots, const Input& pack, const EvidenceOptions& options = {});

}  // namespace velmo
