#include "evidence/driver.h"

#include "archive/zip.h"
#include "crypto/digest.h"
#include "envelope/status.h"
#include "evidence/batches.h"
#include "evidence/credentials.h"
#include "evidence/lines.h"
#include "evidence/seals.h"
#include "ledger/merkle.h"
#include "platform/encoding.h"

namespace evidence {

std::string RootOf(const std::vector<pop::BatchRow>& rows) {
  std::vector<std::string> leaves;
  leaves.reserve(rows.size());
  for (const pop::BatchRow& r : rows) leaves.push_back(r.Hash());
  return platform::HexEncode(ledger::Root(leaves));
}

Checked<void> checkFiles(const PackReader& pack, const Manifest& manifest) {
  for (const File& f : manifest.Files) {
    platform::Result<std::string> bytes = pack.read(f.Path);
    if (!bytes) return FailWith(kHashMismatch, "{}", bytes.error().message());
    if (crypto::Sha256Hex(*bytes) != f.SHA256 || static_cast<std::int64_t>(bytes->size()) != f.Bytes)
      return FailWith(kHashMismatch, "{} does not match the manifest", f.Path);
  }
  return {};
}

Checked<Result> Verify(const std::string& path, const pki::Pool& roots, platform::Instant at,
                       progress::Counter* progress) {
  // The archive is closed on every way out when `zip` goes.
  platform::Result<archive::ZipArchive> zip = archive::ZipArchive::Open(path);
  if (!zip) return FailWith(kBadManifest, "{} is not a zip file: {}", path, zip.error().message());
  return VerifyArchive(*zip, roots, at, progress);
}

Checked<Result> VerifyArchive(const archive::ZipArchive& zip, const pki::Pool& roots, platform::Instant at,
                              progress::Counter* progress) {
  const PackReader pack(zip);

  platform::Result<std::string> manifestBytes = pack.read("manifest.json");
  if (!manifestBytes) return FailWith(kBadManifest, "{}", manifestBytes.error().message());
  platform::Result<std::string> signature = pack.read("manifest.p7s");
  if (!signature) return FailWith(kBadSignature, "{}", signature.error().message());
  platform::Result<std::string> content = envelope::VerifyStatusDocument(*signature, roots, at);
  if (!content) return FailWith(kBadSignature, "manifest.p7s: {}", content.error().message());
  if (*content != *manifestBytes) return FailWith(kBadSignature, "manifest.json is not the manifest that was signed");
  return VerifySignedPack(pack, *manifestBytes, roots, at, progress);
}

Checked<Result> VerifySignedPack(const PackReader& pack, std::string_view manifestBytes, const pki::Pool& roots,
                                 platform::Instant at, progress::Counter* progress) {
  platform::Result<Manifest> manifest = Parse(manifestBytes);
  if (!manifest) {
    const bool unknown = manifest.error().Is(kUnknownFormatTag);
    return FailWith(unknown ? kUnknownFormat : kBadManifest, "{}", manifest.error().message());
  }

  Result result;
  VV_RETURN_IF_ERROR(checkFiles(pack, *manifest));
  VV_ASSIGN_OR_RETURN(const CredentialTable keys, loadKeys(pack, *manifest, roots));
  VV_ASSIGN_OR_RETURN(const std::vector<pop::BatchRow> rows, checkBatches(pack, *manifest, keys, result, progress));
  const std::string root = RootOf(rows);
  if (root != manifest->BatchesRoot)
    return FailWith(kRootMismatch,
                    "the batches in the pack give root {}, the manifest has {} ({} of {} batches present)", root,
                    manifest->BatchesRoot, rows.size(), manifest->Batches.size());
  VV_RETURN_IF_ERROR(checkSeals(pack, *manifest, rows, roots, at, result));
  VV_RETURN_IF_ERROR(checkLines(*manifest, result));
  return result;
}

}  // namespace evidence
