// libzip's entry points, loaded on first use instead of linked, so that a
// run which opens no pack never maps libzip, zlib and bzip2: fewer objects
// for the loader on every other command's start. Only platform/zip uses this.
//
//   platform::Result<const platform::ZipApi*> z = platform::ZipLibrary();
//   if (!z) return the error;   // "cannot load the archive library: libzip.so.4: cannot open ..."
//   zip_t* archive = (*z)->open(path, ZIP_RDONLY, &code);
#pragma once

#include <zip.h>

#include "platform/error.h"

namespace archive {

using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::Status;

// The functions platform/zip calls, with libzip's own signatures.
struct ZipApi {
  decltype(&zip_open) open;
  decltype(&zip_open_from_source) open_from_source;
  decltype(&zip_source_buffer_create) source_buffer_create;
  decltype(&zip_source_free) source_free;
  decltype(&zip_discard) discard;
  decltype(&zip_get_num_entries) get_num_entries;
  decltype(&zip_get_name) get_name;
  decltype(&zip_stat_init) stat_init;
  decltype(&zip_stat_index) stat_index;
  decltype(&zip_fopen_index) fopen_index;
  decltype(&zip_fread) fread;
  decltype(&zip_fclose) fclose;
  decltype(&zip_strerror) strerror;
  decltype(&zip_file_strerror) file_strerror;
  decltype(&zip_error_init) error_init;
  decltype(&zip_error_init_with_code) error_init_with_code;
  decltype(&zip_error_strerror) error_strerror;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_error_code_zip) error_code_zip;
  decltype(&zip_get_error) get_error;
  decltype(&zip_file_get_error) file_get_error;
};

// libzip.so.4, loaded once for the whole process (thread-safe); every later
// call gives the same table or the same error: "cannot load the archive
// library: <the loader's reason>", "the archive library libzip.so.4 lacks <symbol>".
Result<const ZipApi*> ZipLibrary();

}  // namespace archive
