// Whole evidence packs through the pack verification. The input lists the
// members ("@@ NAME" lines, see fixed_pki.h); the harness zips them with
// true checksums and signs "manifest.json" into "manifest.p7s" with the fixed
// PKI's status signer, so the fuzzer works on the manifest, the batches, the
// seals, the proofs and the lines rather than on the archive's CRCs and the
// signature. The seeds are the forge's default pack and variants of it:
// running the target with VELMO_FUZZ_WRITE_SEED=FILE writes the default pack
// in this form to FILE (and a seed of the credentials target to
// FILE.credentials) and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "evidence/driver.h"
#include "fixed_pki.h"
#include "support/forge_pack.h"
#include "tz/tz.h"

namespace {

const std::string& PackPath() {
  static const std::string path = "/tmp/velmo-fuzz-pack-" + std::to_string(::getpid()) + ".zip";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!tz::Load()) std::abort();
  (void)fuzz::FixedPki();
  const forge::EvidencePack pack;
  if (const char* out = std::getenv("VELMO_FUZZ_WRITE_SEED")) {
    std::ofstream f(out, std::ios::binary);
    for (const forge::ZipMember& m : pack.Members())
      if (m.name != "manifest.p7s") f << "@@ " << m.name << "\n" << m.data << "\n";
    // And a seed of the credentials target: a device CA, a device
    // certificate under it and the pack's bare key.
    std::ofstream c(std::string(out) + ".credentials", std::ios::binary);
    c << "@@ keys/device-ca.pem\n" << fuzz::FixedPki().intermediate.pem() << "@@ keys/c1.pem\n"
      << fuzz::FixedPki().status.pem() << "@@ keys/k1.pem\n" << forge::PublicKeyPem(pack.deviceKey.get());
    f.close();
    c.close();
    std::exit(f && c ? 0 : 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const forge::TestPki& pki = fuzz::FixedPki();
  static const pki::Pool roots = forge::PoolOf({pki.root});
  static const platform::Instant at = forge::At(forge::kPackAtText);
  std::vector<forge::ZipMember> members;
  bool has_signature = false;
  for (auto& [name, content] : fuzz::Members(std::string_view(reinterpret_cast<const char*>(data), size))) {
    // The seeds end every member with a line feed that is not part of it.
    if (!content.empty() && content.back() == '\n') content.pop_back();
    has_signature = has_signature || name == "manifest.p7s";
    if (name == "manifest.json" && !has_signature)
      members.push_back(forge::Stored("manifest.p7s", forge::StatusDocument(content, pki.status)));
    members.push_back(forge::Stored(name, content));
  }
  forge::WriteFile(PackPath(), forge::Zip(members));
  const evidence::Checked<evidence::Result> r = evidence::Verify(PackPath(), roots, at);
  (void)r;
  return 0;
}
