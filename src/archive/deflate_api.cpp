/*
 * Binds libdeflate's functions at run time into one table of pointers that the whole process
 * shares.
 */
#include "internal/deflate_api.h"

#include <optional>

#include "platform/dynamic_library.h"

namespace archive {

namespace {

std::optional<DeflateApi> load() {
  platform::Result<platform::DynamicLibrary> lib =
      platform::DynamicLibrary::Open("libdeflate.so.0", "the inflate library");
  if (!lib) return std::nullopt;
  DeflateApi api{};
  lib->Bind(api.alloc_decompressor, "libdeflate_alloc_decompressor");
  lib->Bind(api.free_decompressor, "libdeflate_free_decompressor");
  lib->Bind(api.deflate_decompress_ex, "libdeflate_deflate_decompress_ex");
  lib->Bind(api.crc32, "libdeflate_crc32");
  // One missing symbol rejects the whole table, so callers need no null check per function.
  if (!lib->missing().empty()) return std::nullopt;
  return api;
}

}  // namespace

const DeflateApi* DeflateLibrary() {
  // The static keeps a failed load too: later calls return null without trying again.
  static const std::optional<DeflateApi> loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace archive
