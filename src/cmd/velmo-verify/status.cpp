// The "revocations" and "anchor" commands: a signed status document checked
// and shown.
#include <fmt/core.h>

#include "cmd/velmo-verify/commands.h"
#include "envelope/status.h"

namespace cli {

namespace {

struct StatusInput {
  std::string bytes;
  pki::Pool roots;
  platform::Instant at;
};

// The shared front of both commands: one document, "--ca", optional "--at".
StatusInput statusFile(const Args& args, platform::Instant now) {
  const Options o = readOptions(args, {"--at", "--ca"});
  const platform::Instant at = atInstant(o, now);
  // The lines below rely on usage() not returning, since positional[0] is read with no further
  // check. No file, two files or an empty "--ca" stop here, before the roots are loaded.
  if (o.positional.size() != 1 || o.value("--ca").empty()) usage();
  pki::Pool roots = loadRoots(o.value("--ca"));
  std::string bytes = readFile(o.positional[0]);
  return StatusInput{std::move(bytes), std::move(roots), at};
}

}  // namespace

void revocations(const Args& args, platform::Instant now) {
  const StatusInput in = statusFile(args, now);
  const envelope::StatusResult r = envelope::VerifyStatus(in.bytes, in.roots, in.at);
  // An expired list comes back with an error too: it is not shown.
  if (r.error || !r.list) fail(2, "BAD_LIST", r.error ? r.error->message() : "no list");
  const envelope::StatusList& list = *r.list;
  // The report is built whole and written by one out() call. Its two counts are the sizes of the
  // lists walked below: three approvals and one device give "3 revoked, 1 device credential(s)
  // revoked" and four indented lines.
  std::string text = fmt::format(
      "OK version {}, env {}, issued {}, valid until {}, {} revoked, {} device credential(s) revoked\n", list.Version,
      list.Env, list.IssuedAt, list.NotAfter, list.Revoked.size(), list.RevokedDevices.size());
  for (const envelope::RevokedApproval& a : list.Revoked)
    text += fmt::format("  {} revoked {}, ground {}\n", a.ApprovalNumber, a.RevokedAt, a.GroundCode);
  for (const envelope::RevokedDevice& d : list.RevokedDevices) {
    // The key hash takes precedence: an entry with both a hash and a serial shows the hash alone,
    // and the serial appears when the hash is empty.
    const std::string credential =
        d.PubkeySHA256.empty() ? "certificate " + d.CertSerial : "key sha256 " + d.PubkeySHA256;
    text += fmt::format("  device {} revoked {}, {}\n", d.DeviceID, d.RevokedAt, credential);
  }
  out(text);
}

void anchor(const Args& args, platform::Instant now) {
  const StatusInput in = statusFile(args, now);
  // Unlike the status result, which can hold a list beside an error, this one holds either an
  // anchor or an error, so a single test is enough before its fields are read.
  auto a = envelope::VerifyAnchor(in.bytes, in.roots, in.at);
  if (!a) fail(2, "BAD_ANCHOR", a.error().message());
  out(fmt::format("OK day {}, env {}, {} event(s), ids {} to {}, head {}, previous anchor {}\n", a->Day, a->Env,
                  a->EventCount, a->FirstID, a->LastID, a->HeadHash, a->PrevAnchorHash));
}

}  // namespace cli
