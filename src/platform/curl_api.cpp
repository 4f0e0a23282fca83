/*
 * Loads libcurl at run time and hands out a table of its functions. LoadCurl opens the library,
 * looks up each function by name and then initialises libcurl. Curl() runs it once and keeps the
 * outcome for later callers.
 */
#include "platform/curl_api.h"

#include <dlfcn.h>

#include <fmt/core.h>

namespace http {

platform::Result<CurlApi> LoadCurl(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // dlerror clears its message when read, so the one call is kept in a variable.
    const char* why = dlerror();
    return platform::Failf("cannot load the HTTP library: {}", why != nullptr ? why : soname);
  }
  CurlApi api{};
  bool complete = true;
  std::string missing;
  auto bind = [&](auto& fn, const char* name) {
    void* sym = dlsym(lib, name);
    // Only the first missing name is kept for the message; binding goes on regardless.
    if (sym == nullptr && complete) {
      complete = false;
      missing = name;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  bind(api.url, "curl_url");
  bind(api.url_cleanup, "curl_url_cleanup");
  bind(api.url_set, "curl_url_set");
  bind(api.url_get, "curl_url_get");
  bind(api.free, "curl_free");
  // Must come before the next call, which goes through a pointer that may be null.
  if (!complete) return platform::Failf("the HTTP library {} lacks {}", soname, missing);
  // curl_global_init is not thread-safe; callers of Curl() get it once.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return platform::Fail("cannot initialise libcurl");
  return api;
}

platform::Result<const CurlApi*> Curl() {
  // A magic static: the first caller loads, concurrent callers wait for it.
  static const platform::Result<CurlApi> loaded = LoadCurl("libcurl.so.4");
  // A failed load is remembered too: later calls return the same error without another try.
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace http
