// velmo-verify evidence PACK.zip --ca root.pem [--at RFC3339]   (alias: plays)
//
// Prints the result code on standard output and the detail on standard
// error; a passing pack first prints the count line and one line per
// billing line. PARTIAL wins over PENDING_LEDGER, and only the texts of the
// code shown are written to standard error.
#include <optional>
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "cmd/velmo-verify/frame.h"
#include "evidence/driver.h"
#include "evidence/result.h"

namespace cli {

namespace {

struct evidenceArgs {
  std::string pack;
  std::string ca;
  platform::Instant at;
};

// The pack may be named positionally or with "--pack"; a second name is a
// usage error unless it comes by "--pack", which then replaces the first.
evidenceArgs readEvidenceArgs(const Args& args, platform::Instant now) {
  evidenceArgs a;
  a.at = now;
  std::optional<std::string> pack;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--at" || arg == "--ca" || arg == "--pack") {
      if (i + 1 >= args.size()) usage();
      const std::string& value = args[++i];
      if (arg == "--at") a.at = parseAt(value, true, now);
      else if (arg == "--ca") a.ca = value;
      else pack = value;
      continue;
    }
    if (pack) usage();
    pack = arg;
  }
  if (!pack || pack->empty() || a.ca.empty()) usage();
  a.pack = *pack;
  return a;
}

}  // namespace

void evidenceCmd(const Args& args, platform::Instant now) {
  const evidenceArgs a = readEvidenceArgs(args, now);
  const pki::Pool roots = loadRoots(a.ca);
  const evidence::Checked<evidence::Result> r = evidence::Verify(a.pack, roots, a.at);
  if (!r) fail(evidence::ExitCode(r.error().Code), r.error().Code, r.error().Detail);

  out(fmt::format("{} batch(es) verified, {} play(s) recounted, {} seal(s) checked\n", r->Batches, r->Plays,
                  r->Seals));
  out(evidence::Summary(*r));
  if (!r->Partial.empty()) {
    out("PARTIAL\n");
    for (const std::string& text : r->Partial) err("partial: " + text + "\n");
    exitWith(evidence::ExitCode(evidence::kPartial));
  }
  if (!r->Pending.empty()) {
    out("PENDING_LEDGER\n");
    for (const std::string& text : r->Pending) err("pending: " + text + "\n");
    exitWith(evidence::ExitCode(evidence::kPendingLedger));
  }
  out("OK\n");
}

}  // namespace cli
