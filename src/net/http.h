// A small HTTP client on libcurl, which is loaded at the first request, so a
// program that makes none never loads it.
//
// Every request is bounded three ways: its own time limit, the caller's
// deadline (the remaining time is carried into the transfer), and a cap on the
// body that is kept; bytes past the cap are never read into memory.
//
//   net::Limits limits{.timeout = std::chrono::seconds(20), .maxBody = 4096};
//   Result<net::Response> r = net::Get("http://explorer/block-height/5", limits);
//   if (r && r->status == 200) use(r->body);   // r->cut: more than 4096 bytes were sent
//
// Redirects are followed (at most 10, to http and https addresses only); no
// proxy is used, whatever the environment says, so a run depends on its
// command line alone. Errors are values whose message carries curl's text,
// for example `Get "http://127.0.0.1:1/x": Failed to connect to 127.0.0.1 port 1 ...`.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "platform/error.h"

namespace net {

using platform::Result;

// Base error tag: the reply's head had arrived, and reading its body failed
// (connection closed early, time limit or deadline passed while reading).
// Callers that report read failures apart from send failures test for it.
inline constexpr std::string_view kReadError = "http: reading the body";

struct Limits {
  // The whole exchange: connecting, sending, receiving and reading the body.
  std::chrono::milliseconds timeout{20000};
  // The caller's deadline, if any; the transfer gets at most the time left.
  std::optional<platform::Deadline> deadline;
  // Bytes of body kept; a longer body is cut there and `cut` is set.
  std::size_t maxBody = 1 << 20;
};

struct Response {
  long status = 0;   // the status code of the final reply
  std::string body;  // at most `maxBody` bytes
  bool cut = false;  // the service sent more than `maxBody` bytes
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is (POST)
};

// Performs one request. Errors: `Get "URL": curl's message` (or `Post ...`)
// when the request cannot be formed or sent or no reply arrives in time;
// the kReadError-tagged curl message when the body cannot be read;
// `Get "URL": context deadline exceeded` when the deadline passed first.
Result<Response> Do(const Request& request, const Limits& limits);

// Loads the HTTP library (libcurl) unless it is loaded already; requests load
// it themselves, so a run that makes none never does. Error: "cannot load
// the HTTP library: <the loader's reason>".
platform::Status Load();

// A GET without a body or headers of its own.
Result<Response> Get(const std::string& url, const Limits& limits);

// A POST of a JSON text with "Content-Type: application/json".
Result<Response> PostJSON(const std::string& url, std::string jsonBody, const Limits& limits);

// The parts of an absolute URL that callers check.
struct URL {
  std::string scheme;  // lower case
  std::string host;    // may be empty
};

// Parses an absolute URL (scheme required); nullopt when it does not parse.
std::optional<URL> ParseURL(std::string_view text);

// The text with every byte other than A-Z a-z 0-9 - . _ ~ written as %XX, so
// that text received from a service can stand in a URL path as one segment.
std::string EscapePathSegment(std::string_view text);

}  // namespace net
