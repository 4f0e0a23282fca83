// The approval check: one envelope against the media it approves.
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "envelope/approval.h"
#include "envelope/stream.h"
#include "platform/files.h"
#include "velmo/frame.h"
#include "velmo/services.h"

namespace velmo {

namespace {

// A media stream handed in by the caller; read errors say "read NAME: ...".
class CallerStream : public envelope::Stream {
 public:
  // Keeps a reference, so the caller's stream must outlive this object.
  CallerStream(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
  platform::Result<std::size_t> Read(char* buf, std::size_t size) override {
    in_.read(buf, static_cast<std::streamsize>(size));
    // Reaching the end in the middle of a read sets the eof and fail bits but not bad, so it is no
    // error. With 10 bytes left and a size of 4096, the result is 10, and the next read gives 0.
    if (in_.bad()) return platform::Failf("read {}: the stream failed", name_);
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
  std::string name_;
};

// The switch has no default, so a compiler can warn when an enumerator has no case. A value that
// matches none falls through to kInternal.
Code CodeOf(envelope::Code code) {
  switch (code) {
    case envelope::kOK:
      return Code::kOK;
    case envelope::kBadSignature:
      return Code::kBadSignature;
    case envelope::kHashMismatch:
      return Code::kHashMismatch;
    case envelope::kNotYetValid:
      return Code::kNotYetValid;
    case envelope::kExpiredApproval:
      return Code::kExpiredApproval;
    case envelope::kOuterNotVerified:
      return Code::kOuterNotVerified;
    case envelope::kOuterInvalid:
      return Code::kOuterInvalid;
  }
  return Code::kInternal;
}

ApprovalDetails DetailsOf(const envelope::Manifest& m) {
  return ApprovalDetails{
      .hasManifest = true,
      .approvalNumber = m.ApprovalNumber,
      .approvalId = m.ApprovalID,
      .authorityId = m.AuthorityID,
      .env = m.Env,
      .validFrom = m.ValidFrom,
      .validUntil = m.ValidUntil,
      .advertiser = m.Advertiser.Name,
      .mediaSha256 = m.Media.SHA256,
      .mediaSize = m.Media.Size,
      .issuedAt = m.IssuedAt,
      .outerPresent = m.OuterPresent,
  };
}

ApprovalOutcome Run(const Roots& roots, const Input& media, const Input& envelopeInput,
                    const ApprovalOptions& options) {
  ApprovalOutcome o = Begin<ApprovalOutcome>(Check::kApproval);
  // Taken once, before any input is read, so slow reading does not shift the instant the approval
  // is judged at.
  const platform::Instant at = AtOrNow(options.at);
  // Roots first, then the envelope, then the media: a run with several
  // unusable inputs reports the first of these.
  auto pool = PoolOf(roots);
  if (!pool) return BadInput(std::move(o), pool.error().message());
  auto envelopeBytes = Read(envelopeInput);
  if (!envelopeBytes) return BadInput(std::move(o), envelopeBytes.error().message());

  // Declared before the stream on purpose: locals are destroyed in reverse order, so the
  // FileStream that borrows the raw file pointer goes before the file is closed.
  platform::FilePtr file;
  std::unique_ptr<envelope::Stream> stream;
  // Bytes in memory win over a stream, and a stream wins over a file. The name is opened as a path
  // only in the last case; for a caller's stream it just labels read errors.
  if (media.bytes) {
    stream = std::make_unique<envelope::BytesStream>(*media.bytes);
  } else if (media.stream != nullptr) {
    stream = std::make_unique<CallerStream>(*media.stream, media.name);
  } else {
    auto opened = platform::OpenFile(media.name);
    if (!opened) return BadInput(std::move(o), opened.error().message());
    file = std::move(*opened);
    stream = std::make_unique<envelope::FileStream>(file.get(), media.name);
  }

  envelope::OuterVerifier outer;
  // Without this option the verifier stays default-constructed and is passed on like that. A
  // verifier that cannot be made is reported as bad input, after any fault in the roots, envelope
  // or media opening.
  if (!options.ncanode.empty()) {
    auto made = OuterVerifierAt(options.ncanode);
    if (!made) return BadInput(std::move(o), made.error().message());
    outer = std::move(*made);
  }

  const envelope::Verdict v = envelope::VerifyWith(*envelopeBytes, *stream, **pool, at, outer);
  SetCode(o, CodeOf(v.code), v.failure ? std::optional<std::string_view>(v.failure->message()) : std::nullopt);
  // Depends on the manifest, not on the code: a refused approval still gets its details when the
  // verdict carries a manifest. Filled details therefore do not mean that the approval holds; the
  // code decides that.
  if (v.manifest) {
    o.details = DetailsOf(*v.manifest);
    // Appended, so that any text already in err stays in front.
    o.err += fmt::format("approval {}, valid {} to {}, env {}, outer signature present: {}\n",
                         v.manifest->ApprovalNumber, v.manifest->ValidFrom, v.manifest->ValidUntil, v.manifest->Env,
                         v.manifest->OuterPresent ? "true" : "false");
  }
  return o;
}

}  // namespace

ApprovalOutcome VerifyApproval(const Roots& roots, const Input& media, const Input& envelope,
                               const ApprovalOptions& options) {
  // The lambda captures the parameters by reference, so it has to run before this function
  // returns.
  return Guard<ApprovalOutcome>(Check::kApproval, [&] { return Run(roots, media, envelope, options); });
}

}  // namespace velmo
