/*
 * Loads libzip with dlopen and hands out a table of its functions. ZipLibrary runs load once and
 * keeps the outcome, so callers share one table or get the same error.
 */
#include "platform/zip_api.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace platform {

namespace {

constexpr const char* kSoname = "libzip.so.4";

Result<ZipApi> load() {
  // RTLD_NOW makes unresolved functions fail here rather than at their first call. The handle is
  // not closed, so the pointers bound below stay usable.
  void* lib = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return Failf("cannot load the archive library: {}", why != nullptr ? why : kSoname);
  }
  ZipApi api{};
  std::string missing;
  // Casts each symbol to the type of its field. The compiler cannot check a name against that
  // type, so each pair below must agree. Only the first missing name is kept for the error.
  auto bind = [&](auto& fn, const char* name) {
    void* sym = dlsym(lib, name);
    if (sym == nullptr && missing.empty()) missing = name;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  bind(api.open, "zip_open");
  bind(api.open_from_source, "zip_open_from_source");
  bind(api.source_buffer_create, "zip_source_buffer_create");
  bind(api.source_free, "zip_source_free");
  bind(api.discard, "zip_discard");
  bind(api.get_num_entries, "zip_get_num_entries");
  bind(api.get_name, "zip_get_name");
  bind(api.stat_init, "zip_stat_init");
  bind(api.stat_index, "zip_stat_index");
  bind(api.fopen_index, "zip_fopen_index");
  bind(api.fread, "zip_fread");
  bind(api.fclose, "zip_fclose");
  bind(api.strerror, "zip_strerror");
  bind(api.file_strerror, "zip_file_strerror");
  bind(api.error_init, "zip_error_init");
  bind(api.error_init_with_code, "zip_error_init_with_code");
  bind(api.error_strerror, "zip_error_strerror");
  bind(api.error_fini, "zip_error_fini");
  if (!missing.empty()) return Failf("the archive library {} lacks {}", kSoname, missing);
  return api;
}

}  // namespace

Result<const ZipApi*> ZipLibrary() {
  // A magic static: the first caller loads, concurrent callers wait for it.
  static const Result<ZipApi> loaded = load();
  // A failed load is kept as well: later calls return its error without trying again.
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace platform
