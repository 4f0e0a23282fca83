// libcurl's entry points, loaded on first use instead of linked, so that a
// run which makes no request never maps libcurl and the thirty libraries it
// pulls in (TLS, Kerberos, LDAP, SSH, ...). Only platform/http uses this.
//
//   platform::Result<const net::CurlApi*> curl = net::Curl();
//   if (!curl) return the error;   // "cannot load the HTTP library: libcurl.so.4: cannot open ..."
//   CURL* c = (*curl)->easy_init();
#pragma once

#include <curl/curl.h>

#include "platform/error.h"

namespace net {

// The functions platform/http calls, with libcurl's own signatures.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The library named `soname`, loaded and initialised (curl_global_init) on
// every call; the library stays loaded. Errors: "cannot load the HTTP library:
// <the loader's reason>", "the HTTP library <soname> lacks <symbol>",
// "cannot initialise libcurl".
platform::Result<CurlApi> LoadCurl(const char* soname);

// libcurl.so.4, loaded once for the whole process (thread-safe); every later
// call gives the same table or the same error.
platform::Result<const CurlApi*> Curl();

}  // namespace net
