// The pack verification driver: one evidence pack checked end to end, in a
// fixed order, the first failure ending the run.
//
//   platform::Result<Result> r = evidence::Verify("pack.zip", roots, at);
//   if (!r) show(evidence::Name(evidence::CodeOf(r.error())), r.error().message());
//
// Order: open the archive; read "manifest.json" and "manifest.p7s"; verify
// the signature and that it signs exactly "manifest.json"; parse the
// manifest; check the listed files; load the credentials; check the batches;
// compare the root of the batch rows; check the seals; check the lines. So a
// manifest that is not signed under the roots is BAD_SIGNATURE whatever else
// is wrong, and a wrong file digest is found before any batch problem.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/zip.h"
#include "evidence/batches.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/result.h"
#include "pki/pki.h"
#include "platform/time.h"
#include "pop/seal.h"
#include "progress/progress.h"

namespace evidence {

// Verifies the pack at `path` under the roots: the manifest signature and
// the seals at `at`, device certificates at each batch's receipt instant.
// Every failure is an error that carries its code (see CodeOf). With a counter, its total is
// the number of batches the manifest lists once that is known, and each
// batch checked adds one.
platform::Result<Result> Verify(const std::string& path, const pki::Pool& roots, platform::Instant at,
                                progress::Counter* progress = nullptr);

// The same for an archive already open (a file or bytes in memory), from
// reading the manifest on.
platform::Result<Result> VerifyArchive(const archive::ZipArchive& zip, const pki::Pool& roots, platform::Instant at,
                                       progress::Counter* progress = nullptr);

// The checks after the manifest signature, from parsing the manifest on:
// `manifestBytes` must be the content of "manifest.json" that the caller has
// found signed under the roots.
platform::Result<Result> VerifySignedPack(const PackReader& pack, std::string_view manifestBytes,
                                          const pki::Pool& roots, platform::Instant at,
                                          progress::Counter* progress = nullptr);

// The Merkle root of the rows' hashes, in the order given, as lowercase hex.
std::string RootOf(const std::vector<CheckedRow>& rows);

// The listed files: each must be in the pack with its digest (lowercase
// text) and its exact size; HASH_MISMATCH otherwise.
platform::Status checkFiles(const PackReader& pack, const Manifest& manifest);

}  // namespace evidence
