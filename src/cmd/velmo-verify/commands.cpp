#include "cmd/velmo-verify/commands.h"

#include "cmd/velmo-verify/progress_line.h"

namespace cli {

namespace {

using velmo::Input;

// <media> <envelope.p7s> --roots root.pem [--at RFC3339] [--ncanode URL]
std::optional<velmo::Outcome> approval(const Args& args, velmo::Instant now) {
  const std::optional<Options> o = readOptions(args, {"--at", "--roots", "--ncanode"});
  if (!o || o->positional.size() != 2 || o->value("--roots").empty()) return std::nullopt;
  const velmo::Roots roots = velmo::Roots::FromFile(o->value("--roots"));
  return velmo::VerifyApproval(roots, Input::File(o->positional[0]), Input::File(o->positional[1]),
                               {.at = atInstant(*o, now), .ncanode = o->value("--ncanode")});
}

// revocations|anchor <file.p7s> --ca root.pem [--at RFC3339]
template <class Entry>
std::optional<velmo::Outcome> statusDocument(const Args& args, velmo::Instant now, Entry entry) {
  const std::optional<Options> o = readOptions(args, {"--at", "--ca"});
  if (!o || o->positional.size() != 1 || o->value("--ca").empty()) return std::nullopt;
  const velmo::Roots roots = velmo::Roots::FromFile(o->value("--ca"));
  return entry(roots, Input::File(o->positional[0]), velmo::CheckOptions{.at = atInstant(*o, now)});
}

// ledger --day YYYY-MM-DD --ots FILE.ots --inputs FILE.json [--btc-header-url URL]
std::optional<velmo::Outcome> ledger(const Args& args) {
  auto f = flags(args, {"--day", "--ots", "--inputs", "--btc-header-url"});
  if (!f) return std::nullopt;
  auto& values = *f;
  if (values["--day"].empty() || values["--ots"].empty() || values["--inputs"].empty()) return std::nullopt;
  velmo::Progress read;
  ProgressLine line(read, "leaf(s) read");
  return velmo::VerifyLedger(velmo::LedgerRequest{.day = values["--day"],
                                                  .ots = Input::File(values["--ots"]),
                                                  .inputs = Input::File(values["--inputs"]),
                                                  .explorer = values["--btc-header-url"],
                                                  .progress = &read});
}

// inclusion --proof FILE.json --approval NUMBER
std::optional<velmo::Outcome> inclusion(const Args& args) {
  auto f = flags(args, {"--proof", "--approval"});
  if (!f) return std::nullopt;
  auto& values = *f;
  if (values["--proof"].empty() || values["--approval"].empty()) return std::nullopt;
  return velmo::VerifyInclusion(Input::File(values["--proof"]), values["--approval"]);
}

// seal FILE.json --ca root.pem [--at RFC3339] [--batch-proof FILE.json]: "--ca",
// "--at" and "--batch-proof" take the next argument whatever it looks like;
// anything else is the seal file, and there is exactly one.
std::optional<velmo::Outcome> seal(const Args& args, velmo::Instant now) {
  const std::optional<Options> o = readOptions(args, {"--ca", "--at", "--batch-proof"});
  if (!o || o->positional.size() != 1 || o->positional[0].empty() || o->value("--ca").empty()) return std::nullopt;
  const velmo::Roots roots = velmo::Roots::FromFile(o->value("--ca"));
  velmo::SealOptions options{.at = atInstant(*o, now), .batchProof = std::nullopt};
  if (const std::string batch = o->value("--batch-proof"); !batch.empty()) options.batchProof = Input::File(batch);
  return velmo::VerifySeal(roots, Input::File(o->positional[0]), options);
}

// evidence PACK.zip --ca root.pem [--at RFC3339] (alias: plays). The pack may
// be named positionally or with "--pack"; a second name is a usage error
// unless it comes by "--pack", which then replaces the first.
std::optional<velmo::Outcome> evidence(const Args& args, velmo::Instant now) {
  const std::optional<Options> o = readOptions(args, {"--at", "--ca", "--pack"});
  if (!o) return std::nullopt;
  const bool byOption = o->has("--pack");
  if (o->positional.size() > 1 || (byOption && !o->positional.empty() && o->positionalAt[0] > o->firstAt.at("--pack")))
    return std::nullopt;
  if (!byOption && o->positional.empty()) return std::nullopt;
  const std::string pack = byOption ? o->value("--pack") : o->positional[0];
  if (pack.empty() || o->value("--ca").empty()) return std::nullopt;
  const velmo::Roots roots = velmo::Roots::FromFile(o->value("--ca"));
  velmo::Progress checked;
  ProgressLine line(checked, "batch(es) checked");
  return velmo::VerifyEvidence(roots, Input::File(pack),
                               velmo::EvidenceOptions{.at = atInstant(*o, now), .progress = &checked});
}

std::optional<velmo::Outcome> dispatch(const Args& all, velmo::Instant now) {
  const Args rest = all.empty() ? all : Args(all.begin() + 1, all.end());
  const std::string first = all.empty() ? "" : all[0];
  if (first == "revocations")
    return statusDocument(rest, now, [](auto&&... a) { return velmo::VerifyRevocations(a...); });
  if (first == "anchor") return statusDocument(rest, now, [](auto&&... a) { return velmo::VerifyAnchor(a...); });
  if (first == "ledger") return ledger(rest);
  if (first == "inclusion") return inclusion(rest);
  if (first == "seal") return seal(rest, now);
  if (first == "evidence" || first == "plays") return evidence(rest, now);
  return approval(all, now);
}

}  // namespace

velmo::Outcome Run(const Args& all, velmo::Instant now) {
  std::optional<velmo::Outcome> o = dispatch(all, now);
  return o ? std::move(*o) : usageOutcome();
}

}  // namespace cli
