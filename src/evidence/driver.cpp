#include "evidence/driver.h"

#include <exception>
#include <optional>

#include "archive/zip.h"
#include "crypto/digest.h"
#include "envelope/status.h"
#include "evidence/batches.h"
#include "evidence/credentials.h"
#include "evidence/lines.h"
#include "evidence/seals.h"
#include "ledger/merkle.h"
#include "platform/encoding.h"
#include "platform/parallel.h"

namespace evidence {

std::string RootOf(const std::vector<CheckedRow>& rows) {
  std::vector<ledger::Digest32> leaves;
  leaves.reserve(rows.size());
  for (const CheckedRow& r : rows) leaves.push_back(r.hash);
  return platform::HexEncode(ledger::DigestRoot(leaves));
}

platform::Status checkFiles(const PackReader& pack, const Manifest& manifest) {
  for (const File& f : manifest.Files) {
    platform::Result<std::string> bytes = pack.read(f.Path);
    if (!bytes) return Fail(kHashMismatch, "{}", bytes.error().message());
    if (crypto::Sha256Hex(*bytes) != f.SHA256 || static_cast<std::int64_t>(bytes->size()) != f.Bytes)
      return Fail(kHashMismatch, "{} does not match the manifest", f.Path);
  }
  return {};
}

platform::Result<Result> Verify(const std::string& path, const pki::Pool& roots, platform::Instant at,
                                progress::Counter* progress) {
  // The archive is closed on every way out when `zip` goes.
  platform::Result<archive::ZipArchive> zip = archive::ZipArchive::Open(path);
  if (!zip) return Fail(kBadManifest, "{} is not a zip file: {}", path, zip.error().message());
  return VerifyArchive(*zip, roots, at, progress);
}

namespace {

// The manifest read into its record, or the pack's verdict on why it cannot be.
platform::Result<Manifest> parseManifest(std::string_view bytes) {
  platform::Result<Manifest> manifest = Parse(bytes);
  if (!manifest) {
    const bool unknown = manifest.error().Is(kUnknownFormatTag);
    return Fail(unknown ? kUnknownFormat : kBadManifest, "{}", manifest.error().message());
  }
  return manifest;
}

// The content manifest.p7s signs under the roots, or the pack's verdict on
// why it signs none. The signature itself is freed on return: in a pack of
// many batches it is megabytes that the later checks would hold for nothing.
platform::Result<std::string> signedContent(const PackReader& pack, const pki::Pool& roots, platform::Instant at) {
  platform::Result<std::string> signature = pack.read("manifest.p7s");
  if (!signature) return Fail(kBadSignature, "{}", signature.error().message());
  platform::Result<std::string> content = envelope::VerifyStatusDocument(*signature, roots, at);
  if (!content) return Fail(kBadSignature, "manifest.p7s: {}", content.error().message());
  return content;
}

// Manifests from this size on are parsed on a thread of their own while the
// signature is checked: a pack of many batches has a manifest of megabytes.
// A small one parses in less time than a thread takes to start and end.
constexpr std::size_t kParseBesideFrom = 64u << 10;

// The manifest's record once manifest.p7s is found to sign its bytes. A
// large manifest is parsed while the signature is checked, and the verdicts
// come in the order of a plain run: a manifest.json that cannot be read, the
// signature, the signed content against manifest.json, then the parse. Both
// files' bytes are gone on return: the record holds copies of what the
// checks need.
platform::Result<Manifest> signedManifest(const PackReader& pack, const pki::Pool& roots, platform::Instant at) {
  const platform::Result<std::string> bytes = pack.read("manifest.json");
  if (!bytes) return Fail(kBadManifest, "{}", bytes.error().message());
  platform::Result<std::string> content;
  std::optional<platform::Result<Manifest>> parsed;
  std::exception_ptr parseFailed;  // rethrown only when the signature holds
  const auto checkSignature = [&] { content = signedContent(pack, roots, at); };
  const auto parse = [&] {
    try {
      parsed.emplace(parseManifest(*bytes));
    } catch (...) {
      parseFailed = std::current_exception();
    }
  };
  if (bytes->size() >= kParseBesideFrom) {
    platform::RunBeside(checkSignature, parse);
  } else {
    checkSignature();
    if (content && *content == *bytes) parse();
  }
  if (!content) return std::unexpected(std::move(content).error());
  if (*content != *bytes) return Fail(kBadSignature, "manifest.json is not the manifest that was signed");
  if (parseFailed) std::rethrow_exception(parseFailed);
  return std::move(*parsed);
}

platform::Result<Result> checkParsedPack(const PackReader& pack, const Manifest& manifest, const pki::Pool& roots,
                                         platform::Instant at, progress::Counter* progress) {
  Result result;
  VV_RETURN_IF_ERROR(checkFiles(pack, manifest));
  VV_ASSIGN_OR_RETURN(const CredentialTable keys, loadKeys(pack, manifest, roots));
  VV_ASSIGN_OR_RETURN(const std::vector<CheckedRow> rows, checkBatches(pack, manifest, keys, result, progress));
  const std::string root = RootOf(rows);
  if (root != manifest.BatchesRoot)
    return Fail(kRootMismatch, "the batches in the pack give root {}, the manifest has {} ({} of {} batches present)",
                root, manifest.BatchesRoot, rows.size(), manifest.Batches.size());
  VV_RETURN_IF_ERROR(checkSeals(pack, manifest, rows, roots, at, result));
  VV_RETURN_IF_ERROR(checkLines(manifest, result));
  return result;
}

}  // namespace

platform::Result<Result> VerifyArchive(const archive::ZipArchive& zip, const pki::Pool& roots, platform::Instant at,
                                       progress::Counter* progress) {
  const PackReader pack(zip);
  VV_ASSIGN_OR_RETURN(const Manifest manifest, signedManifest(pack, roots, at));
  return checkParsedPack(pack, manifest, roots, at, progress);
}

platform::Result<Result> VerifySignedPack(const PackReader& pack, std::string_view manifestBytes,
                                          const pki::Pool& roots, platform::Instant at, progress::Counter* progress) {
  VV_ASSIGN_OR_RETURN(const Manifest manifest, parseManifest(manifestBytes));
  return checkParsedPack(pack, manifest, roots, at, progress);
}

}  // namespace evidence
