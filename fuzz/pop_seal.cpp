// Stats seal bodies through ParseSealBody, and batch proof files through
// DecodeBatchProof and Check against the body's root (or a fixed one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "pop/seal.h"
#include "pop/vocabulary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string root(64, '0');
  if (platform::Result<pop::SealBody> body = pop::ParseSealBody(text)) {
    if (body->V != 1 || body->Env.empty() || body->BatchCount < 0 || body->RecordCount < 0 ||
        !pop::IsDigestHex(body->Root) || !pop::IsDigestHex(body->PrevSealSHA256))
      __builtin_trap();
    root = body->Root;
  }
  platform::Result<json::Document> doc = json::Parse(text, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return 0;
  pop::BatchProof proof;
  if (!pop::DecodeBatchProof(*doc, json::Where{"pop.BatchProof", ""}, proof)) return 0;
  (void)proof.Check(root);
  (void)proof.Check(proof.Root);
  return 0;
}
