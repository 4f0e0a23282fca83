// libdeflate's entry points, loaded with the first member read instead of
// linked, as libzip is: a run that reads no pack never maps it. Members are
// inflated whole, from the archive's bytes into their final buffer, at about
// twice zlib's speed; libzip reads what this path does not take.
//
//   const DeflateApi* d = DeflateLibrary();   // null when the library cannot be had
//   if (d != nullptr) d->deflate_decompress_ex(...);
#pragma once

#include <libdeflate.h>

namespace archive {

// The functions the member reader calls, with libdeflate's own signatures.
struct DeflateApi {
  decltype(&libdeflate_alloc_decompressor) alloc_decompressor;
  decltype(&libdeflate_free_decompressor) free_decompressor;
  decltype(&libdeflate_deflate_decompress_ex) deflate_decompress_ex;
  decltype(&libdeflate_crc32) crc32;
};

// libdeflate.so.0, loaded once for the whole process (thread-safe); null when
// it cannot be loaded or lacks a function, and then every member is read
// through libzip.
const DeflateApi* DeflateLibrary();

}  // namespace archive
