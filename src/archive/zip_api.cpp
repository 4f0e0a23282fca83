/*
 * Loads libzip at run time and hands out one process-wide table of its functions. load() opens the
 * library and binds each symbol into a ZipApi; ZipLibrary() keeps the outcome, table or error, in
 * a static. Callers get a pointer into that static or a copy of its error.
 */
#include "internal/zip_api.h"

#include "platform/dynamic_library.h"

namespace archive {

namespace {

constexpr const char* kSoname = "libzip.so.4";

Result<ZipApi> load() {
  VV_ASSIGN_OR_RETURN(platform::DynamicLibrary lib, platform::DynamicLibrary::Open(kSoname, "the archive library"));
  ZipApi api{};
  lib.Bind(api.open, "zip_open");
  lib.Bind(api.open_from_source, "zip_open_from_source");
  lib.Bind(api.source_buffer_create, "zip_source_buffer_create");
  lib.Bind(api.source_free, "zip_source_free");
  lib.Bind(api.discard, "zip_discard");
  lib.Bind(api.get_num_entries, "zip_get_num_entries");
  lib.Bind(api.get_name, "zip_get_name");
  lib.Bind(api.stat_init, "zip_stat_init");
  lib.Bind(api.stat_index, "zip_stat_index");
  lib.Bind(api.fopen_index, "zip_fopen_index");
  lib.Bind(api.fread, "zip_fread");
  lib.Bind(api.fclose, "zip_fclose");
  lib.Bind(api.strerror, "zip_strerror");
  lib.Bind(api.file_strerror, "zip_file_strerror");
  lib.Bind(api.error_init, "zip_error_init");
  lib.Bind(api.error_init_with_code, "zip_error_init_with_code");
  lib.Bind(api.error_strerror, "zip_error_strerror");
  lib.Bind(api.error_fini, "zip_error_fini");
  lib.Bind(api.error_code_zip, "zip_error_code_zip");
  lib.Bind(api.get_error, "zip_get_error");
  lib.Bind(api.file_get_error, "zip_file_get_error");
  // Tested once after the last Bind, so a single message can list what is lacking and an
  // incomplete table is not returned.
  if (!lib.missing().empty()) return Failf("the archive library {} lacks {}", kSoname, lib.missing());
  return api;
}

}  // namespace

Result<const ZipApi*> ZipLibrary() {
  // A magic static: the first caller loads, concurrent callers wait for it.
  static const Result<ZipApi> loaded = load();
  // A failed load is kept too: later calls get the same error without a new attempt.
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace archive
