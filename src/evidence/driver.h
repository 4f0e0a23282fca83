// The pack verification driver: one evidence pack checked end to end, in a
// fixed order, the first failure ending the run.
//
//   Checked<Result> r = verifyPack("pack.zip", roots, at, seams);
//   if (!r) { print r.error().Code; exit(ExitCode(r.error().Code)); }
//
// Order: open the archive; read "manifest.json" and "manifest.p7s"; verify
// the signature and that it signs exactly "manifest.json"; parse the
// manifest; check the listed files; load the credentials; check the batches;
// compare the root of the batch rows; check the seals; check the lines.
//
// SEAMS: the signed-document check, the batch recount, the Merkle root of the
// rows and the seal checks come from other packages and reach the driver
// through `packSeams`. `Verify` (path, roots, instant) will be this driver
// with the real operations filled in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/batches.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/result.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"

namespace evidence {

struct packSeams {
  // SEAM (signed status documents): verifies "manifest.p7s" against the roots
  // at the instant and returns the exact content bytes that were signed.
  std::function<platform::Result<std::string>(std::string_view signedData, const pki::Pool& roots,
                                              platform::Instant at)>
      verifyStatusDocument;
  // SEAM (proof of play): parse a batch body and count its plays.
  recountFn recount;
  // SEAM (batch rows and Merkle tree): `RootOf`, the lowercase hex root of the rows.
  std::function<std::string(const std::vector<batchRow>& rows)> rootOf;
  // SEAM (seal checks): every listed seal, the batch paths and the ledger proofs.
  std::function<Checked<void>(const reader& pack, const Manifest& manifest, const std::vector<batchRow>& rows,
                              const pki::Pool& roots, platform::Instant at, Result& result)>
      checkSeals;
};

// Verifies the pack at `path`. Every failure is a `Failure` with its code.
Checked<Result> verifyPack(const std::string& path, const pki::Pool& roots, platform::Instant at,
                           const packSeams& seams);

// The listed files: each must be in the pack with its digest (lowercase
// text) and its exact size; HASH_MISMATCH otherwise.
Checked<void> checkFiles(const reader& pack, const Manifest& manifest);

}  // namespace evidence
