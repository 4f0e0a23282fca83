// The approval check, the default command: one envelope against the media
// file it approves.
#include <fmt/core.h>

#include "cmd/velmo-verify/commands.h"
#include "cmd/velmo-verify/exit_status.h"
#include "cmd/velmo-verify/outer.h"
#include "envelope/approval.h"
#include "platform/files.h"

namespace cli {

void approval(const Args& args, platform::Instant now) {
  const Options o = readOptions(args, {"--at", "--roots", "--ncanode"});
  const platform::Instant at = atInstant(o, now);
  if (o.positional.size() != 2 || o.value("--roots").empty()) usage();

  // Roots first, then the envelope, then the media file: a run with several
  // unusable files reports the first of these.
  const pki::Pool roots = loadRoots(o.value("--roots"));
  const std::string envelopeBytes = readFile(o.positional[1]);
  auto media = platform::OpenFile(o.positional[0]);
  if (!media) failInput(media.error().message());

  envelope::OuterVerifier outer;
  if (const std::string url = o.value("--ncanode"); !url.empty()) {
    auto made = makeOuterVerifier(url);
    if (!made) failInput(made.error().message());
    outer = std::move(*made);
  }

  envelope::FileStream stream(media->get(), o.positional[0]);
  const envelope::Verdict v = envelope::VerifyWith(envelopeBytes, stream, roots, at, outer);

  out(std::string(v.code()) + "\n");
  std::fflush(stdout);
  if (v.failure) err(v.failure->Detail.message() + "\n");
  if (v.manifest)
    err(fmt::format("approval {}, valid {} to {}, env {}, outer signature present: {}\n", v.manifest->ApprovalNumber,
                    v.manifest->ValidFrom, v.manifest->ValidUntil, v.manifest->Env,
                    v.manifest->OuterPresent ? "true" : "false"));
  exitWith(approvalStatus(v.code()));
}

}  // namespace cli
