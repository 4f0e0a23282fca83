// Pack credentials: the members "keys/device-ca.pem" and the key files come
// from the input ("@@ NAME" lines, see fixed_pki.h); every member whose name
// starts with "keys/k" is listed as a bare key, "keys/c" as a certificate.
// A bare key's reference is made from its own first PEM block, so the key
// parser is reached; certificates are chained to the fixed PKI's root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/zip.h"
#include "crypto/pem.h"
#include "evidence/credentials.h"
#include "fixed_pki.h"
#include "platform/encoding.h"
#include "support/forge_zip.h"

namespace {
constexpr std::size_t kMembers = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const forge::TestPki& pki = fuzz::FixedPki();
  static const pki::Pool roots = forge::PoolOf({pki.root});
  std::vector<forge::ZipMember> members;
  evidence::Manifest manifest;
  std::vector<std::pair<std::string, std::string>> given =
      fuzz::Members(std::string_view(reinterpret_cast<const char*>(data), size));
  // A pack's credentials are a handful of files. Hundreds of tiny members
  // (the cheap way for the fuzzer to grow an input) add nothing the first
  // few do not, and zipping them under the sanitizers cost most of the run.
  if (given.size() > kMembers) given.resize(kMembers);
  for (auto& [name, content] : given) {
    if (name.starts_with("keys/k") || name.starts_with("keys/c")) {
      evidence::Key key{.Ref = name, .Kind = "certificate", .Device = "dev-1", .File = name};
      if (name.starts_with("keys/k")) {
        const std::vector<crypto::PemBlock> blocks = crypto::PemBlocks(content);
        key.Kind = "key";
        key.Ref = "spki:" + platform::Base64StdEncode(blocks.empty() ? "" : blocks[0].bytes);
      }
      manifest.Keys.push_back(key);
    }
    members.push_back(forge::Stored(name, content));
  }
  platform::Result<archive::ZipArchive> zip = archive::ZipArchive::FromBytes(forge::Zip(members));
  if (!zip) return 0;
  const evidence::PackReader pack(*zip);
  evidence::Checked<evidence::CredentialTable> keys = evidence::loadKeys(pack, manifest, roots);
  if (!keys) return 0;
  for (const auto& [ref, c] : *keys) {
    if (!c.pub) __builtin_trap();
    (void)c.chains(platform::Instant{1715000000, 0});
  }
  return 0;
}
