// velmo-verify evidence PACK.zip --ca root.pem [--at RFC3339]   (alias: plays)
//
// Prints the result code on standard output and the detail on standard
// error; a passing pack first prints the count line and one line per
// billing line. PARTIAL wins over PENDING_LEDGER, and only the texts of the
// code shown are written to standard error.
#include <string>

#include "cmd/velmo-verify/commands.h"
#include "cmd/velmo-verify/exit_status.h"
#include "cmd/velmo-verify/frame.h"
#include "cmd/velmo-verify/progress_line.h"
#include "evidence/driver.h"
#include "evidence/result.h"

namespace cli {

namespace {

struct EvidenceArgs {
  std::string pack;
  std::string ca;
  platform::Instant at;
};

// The pack may be named positionally or with "--pack"; a second name is a
// usage error unless it comes by "--pack", which then replaces the first.
EvidenceArgs readEvidenceArgs(const Args& args, platform::Instant now) {
  const Options o = readOptions(args, {"--at", "--ca", "--pack"});
  const bool byOption = o.has("--pack");
  if (o.positional.size() > 1 || (byOption && !o.positional.empty() && o.positionalAt[0] > o.firstAt.at("--pack")))
    usage();
  if (!byOption && o.positional.empty()) usage();
  EvidenceArgs a{byOption ? o.value("--pack") : o.positional[0], o.value("--ca"), atInstant(o, now)};
  if (a.pack.empty() || a.ca.empty()) usage();
  return a;
}

}  // namespace

void evidenceCmd(const Args& args, platform::Instant now) {
  const EvidenceArgs a = readEvidenceArgs(args, now);
  const pki::Pool roots = loadRoots(a.ca);
  progress::Counter checked;
  ProgressLine line(checked, "batch(es) checked");
  const evidence::Checked<evidence::Result> r = evidence::Verify(a.pack, roots, a.at, &checked);
  line.Stop();
  if (!r) fail(evidenceStatus(r.error().Code), r.error().Code, r.error().Detail.message());

  out(fmt::format("{} batch(es) verified, {} play(s) recounted, {} seal(s) checked\n", r->Batches, r->Plays, r->Seals));
  out(evidence::Summary(*r));
  if (!r->Partial.empty()) {
    out("PARTIAL\n");
    for (const std::string& text : r->Partial) err("partial: " + text + "\n");
    exitWith(evidenceStatus(evidence::kPartial));
  }
  if (!r->Pending.empty()) {
    out("PENDING_LEDGER\n");
    for (const std::string& text : r->Pending) err("pending: " + text + "\n");
    exitWith(evidenceStatus(evidence::kPendingLedger));
  }
  out("OK\n");
}

}  // namespace cli
