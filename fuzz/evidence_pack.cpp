// Fuzzes the pack reader over arbitrary archive bytes: every member is read
// by name through the index (duplicates, bad checksums, odd methods), the
// size limit holds, and the manifest, credentials and batches are read as a
// pack verification would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "evidence/batches.h"
#include "evidence/credentials.h"
#include "evidence/driver.h"
#include "evidence/lines.h"
#include "evidence/seals.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "platform/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::Result<platform::ZipArchive> zip =
      platform::ZipArchive::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!zip) return 0;
  evidence::reader pack(*zip);
  for (std::uint64_t i = 0; i < zip->Count(); ++i) {
    std::optional<std::string> name = zip->Name(i);
    if (!name) continue;
    if (!pack.has(*name)) std::abort();
    platform::Result<std::string> bytes = pack.read(*name);
    if (bytes && bytes->size() > static_cast<std::size_t>(evidence::kMaxMemberBytes)) std::abort();
  }
  platform::Result<std::string> manifest = pack.read("manifest.json");
  if (!manifest) return 0;
  platform::Result<evidence::Manifest> m = evidence::Parse(*manifest);
  if (!m) return 0;
  pki::Pool roots;
  evidence::Checked<evidence::credentialTable> keys = evidence::loadKeys(pack, *m, roots);
  if (!keys) return 0;
  for (const auto& [ref, c] : *keys) (void)c.chains(platform::Instant{1715000000, 0});
  evidence::Result result;
  evidence::Checked<std::vector<pop::BatchRow>> rows = evidence::checkBatches(pack, *m, *keys, result);
  if (!rows) return 0;
  (void)evidence::RootOf(*rows);
  (void)evidence::checkSeals(pack, *m, *rows, roots, platform::Instant{1715000000, 0}, result);
  (void)evidence::checkLines(*m, result);
  return 0;
}
