/*
 * Fills a table of libcurl function pointers at run time and initialises the library; the rest of
 * the HTTP code reaches libcurl through the one table that Curl() shares.
 */
#include "internal/curl_api.h"

#include "platform/dynamic_library.h"

#include <fmt/core.h>

namespace net {

platform::Result<CurlApi> LoadCurl(const char* soname) {
  VV_ASSIGN_OR_RETURN(platform::DynamicLibrary lib, platform::DynamicLibrary::Open(soname, "the HTTP library"));
  CurlApi api{};
  lib.Bind(api.global_init, "curl_global_init");
  lib.Bind(api.easy_init, "curl_easy_init");
  lib.Bind(api.easy_cleanup, "curl_easy_cleanup");
  lib.Bind(api.easy_setopt, "curl_easy_setopt");
  lib.Bind(api.easy_perform, "curl_easy_perform");
  lib.Bind(api.easy_getinfo, "curl_easy_getinfo");
  lib.Bind(api.easy_strerror, "curl_easy_strerror");
  lib.Bind(api.slist_append, "curl_slist_append");
  lib.Bind(api.slist_free_all, "curl_slist_free_all");
  lib.Bind(api.url, "curl_url");
  lib.Bind(api.url_cleanup, "curl_url_cleanup");
  lib.Bind(api.url_set, "curl_url_set");
  lib.Bind(api.url_get, "curl_url_get");
  lib.Bind(api.free, "curl_free");
  // Tested before the first call through the table, because global_init may itself be among the
  // missing entries.
  if (!lib.missing().empty()) return platform::Failf("the HTTP library {} lacks {}", soname, lib.missing());
  // curl_global_init is not thread-safe; callers of Curl() get it once.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return platform::Fail("cannot initialise libcurl");
  return api;
}

platform::Result<const CurlApi*> Curl() {
  // A magic static: the first caller loads, concurrent callers wait for it.
  static const platform::Result<CurlApi> loaded = LoadCurl("libcurl.so.4");
  // The static holds the whole Result, so a failed load is remembered like a good one and is not
  // tried again.
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static, so callers neither own nor free the table.
  return &*loaded;
}

}  // namespace net
